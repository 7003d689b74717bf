/*
 * Turns settings between their text after the "=" of an INI line and the typed optionals of
 * SettingsValues, in both directions. On reading, iniValue() cuts a trailing comment, unescapes
 * the rest and gives a QVariant, which takeSetting() checks against the key's kind before storing
 * it; on writing, settingFileText() goes back through iniEscaped(). The two directions must stay
 * in step, since the escaping done by one is undone by the other. The functions that take a
 * SettingKey find their slot through its `member`, so the table settingKeys ties a name to its
 * kind and its place. Nothing is kept here between calls: the values belong to the caller.
 */
#include "settings/settings_keys.h"

#include "trend/trend_ring.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// One character of a value as QSettings writes it (QSettingsPrivate::iniEscapedString): the
// escapes it reads back, a hex digit after a numeric escape escaped too (the reader takes every
// hex digit that follows), text as UTF-8 but for a byte array's, where every byte outside
// ASCII's printable range is an escape.
QByteArray iniEscaped(const QString &text, bool bytes)
{
    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    auto isHexDigit = [](char32_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    auto hex = [&out](char32_t c) { out += "\\x" + QByteArray::number(uint(c), 16); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // The flag stays set through this branch, so a whole run of digits is escaped: a NUL
        // followed by "12" becomes \0\x31\x32. Left bare, the digits would be read as part of the
        // escape before them.
        if (escapeNextIfDigit && isHexDigit(c)) {
            hex(c);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        // A bare newline would cut the value in two, and scanLines() would judge the second half
        // as a line of its own. A bare '\r' at the end would be taken for the line's ending and
        // chopped.
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        // Doubling the backslash also keeps the number of them at the end of a line even;
        // scanLines() refuses a file where it is odd, as a line that continues in the next.
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || (bytes && c >= 0x7F)) {
                hex(c);
                escapeNextIfDigit = true;
            } else if (!bytes && text.at(i).isHighSurrogate() && i + 1 < text.size()) {
                // A character beyond the basic plane is one UTF-8 sequence, not two halves.
                out += text.mid(i, 2).toUtf8();
                ++i;
            } else if (!bytes) {
                out += QString(text.at(i)).toUtf8();
            } else {
                out += char(c);
            }
        }
    }
    // Unquoted, the reader takes ',' for a list, ';' for a comment and drops spaces at the ends.
    if (needsQuotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

QString fromUtf8(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

// A value's text as QSettings unescapes it (QSettingsPrivate::iniUnescapedStringList): quotes
// that keep spaces, commas and semicolons, the escapes of iniEscaped(), spaces dropped at the
// ends of an unquoted part, and an unquoted comma that makes a list.
QStringList iniUnescaped(QByteArrayView raw, bool &isList)
{
    QStringList parts;
    QString part;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype keepUpTo = 0; // an unquoted part's trailing spaces after this are dropped
    // Stops at the last escaped character: in `a\t` followed by two spaces, the tab came from an
    // escape and stays, while the two typed spaces go.
    auto chopSpaces = [&] {
        while (part.size() > keepUpTo && (part.back() == u' ' || part.back() == u'\t'))
            part.chop(1);
    };
    auto skipSpaces = [&](qsizetype &i) {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    isList = false;
    // Each turn of the loop takes one escape, one quote, one separating comma or one plain run,
    // and leaves `i` just past it.
    qsizetype i = 0;
    skipSpaces(i);
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            ++i;
            if (i >= raw.size())
                break;
            const char e = raw[i++];
            static constexpr std::pair<char, char> codes[] = {
                {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            const auto code = std::find_if(std::begin(codes), std::end(codes),
                                           [e](const auto &p) { return p.first == e; });
            if (code != std::end(codes)) {
                part += QLatin1Char(code->second);
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                // An octal escape's first digit was already consumed as `e`, so the value starts
                // from it: \101 goes 1, 8, 65 and gives "A". A digit outside the base ends the
                // number. Only the low 16 bits are kept, so \x12345 ends as 0x2345.
                const int base = e == 'x' ? 16 : 8;
                char16_t value = e == 'x' ? 0 : char16_t(e - '0');
                if (e == 'x' && (i >= raw.size() || hexValue(raw[i]) < 0))
                    continue; // "\x" with no digit: nothing
                while (i < raw.size()) {
                    const int digit = hexValue(raw[i]);
                    if (digit < 0 || digit >= base)
                        break;
                    value = char16_t(value * base + digit);
                    ++i;
                }
                part += QChar(value);
            }
            // Any other escaped character is dropped, as QSettings drops it.
            keepUpTo = part.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Spaces between a closing quote and the next comma are skipped here because `quoted`
            // turns chopSpaces() off for the whole part: `"a " , b` gives "a " and "b".
            if (!inQuotes)
                skipSpaces(i);
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopSpaces();
            // One comma is enough to make a list, even with nothing after it: `a,` gives "a" and
            // an empty text. The per-part state starts afresh, or the next part would inherit the
            // quotes of this one.
            isList = true;
            parts << part;
            part.clear();
            keepUpTo = 0;
            quoted = false;
            ++i;
            skipSpaces(i);
            continue;
        }
        // Starting one past `i` takes the current character whatever it is, so a comma inside
        // quotes goes in as text and the loop moves on. Runs end only at ASCII characters, so no
        // UTF-8 sequence is split between two decodings.
        qsizetype j = i + 1;
        while (j < raw.size() && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',')
            ++j;
        part += fromUtf8(raw.sliced(i, j - i));
        i = j;
    }
    if (!quoted)
        chopSpaces();
    // The last part is added even when empty, so the result has at least one entry for an empty
    // value too; iniValue() takes the first without checking.
    parts << part;
    return parts;
}

// One text as QSettings takes it for a value (QSettingsPrivate::stringToVariant): a byte array
// in "@ByteArray(...)", "@@" for a text that begins with "@".
QVariant iniVariant(const QString &text)
{
    // 11 and 8 are the lengths of the two prefixes, and chopped(1) drops the closing parenthesis.
    // Latin-1 gives one byte for each character, the inverse of fromLatin1() in settingFileText().
    // A text with a single "@" that matches no form here is returned as it stands.
    if (text.startsWith(u'@')) {
        if (text.startsWith(QLatin1StringView("@ByteArray(")) && text.endsWith(u')'))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1StringView("@String(")) && text.endsWith(u')'))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text == u"@Invalid()")
            return QVariant();
        if (text.startsWith(QLatin1StringView("@@")))
            return text.sliced(1);
    }
    return text;
}

} // namespace

// Finds where the value ends, then unescapes that slice: `600 ; ten minutes` is cut to `600 ` and
// gives "600", while `"a;b"` is kept whole.
QVariant iniValue(QByteArrayView raw)
{
    // An unquoted ";" begins a comment; a backslash keeps the character after it.
    bool inQuotes = false;
    qsizetype end = 0;
    for (; end < raw.size(); ++end) {
        const char c = raw[end];
        if (c == '\\')
            ++end;
        else if (c == '"')
            inQuotes = !inQuotes;
        else if (c == ';' && !inQuotes)
            break;
    }
    bool isList = false;
    // A backslash as the last character moves `end` past the size (3 for a value of 2 characters),
    // and first() must not be asked for more than there is.
    const QStringList parts = iniUnescaped(raw.first(std::min(end, raw.size())), isList);
    if (!isList)
        return iniVariant(parts.constFirst());
    QVariantList list;
    for (const QString &part : parts)
        list << iniVariant(part);
    // As QSettings gives it: a list of texts, a list of anything else.
    bool allText = std::all_of(list.cbegin(), list.cend(),
                               [](const QVariant &v) { return v.typeId() == QMetaType::QString; });
    if (allText) {
        QStringList texts;
        for (const QVariant &v : list)
            texts << v.toString();
        return texts;
    }
    return list;
}

// The comparison is case-sensitive. The pointer leads into settingKeys itself; null means an
// unknown name, for which scanLines() refuses the file and writeSettingsFile() skips the key.
const SettingKey *findSettingKey(QStringView name)
{
    const auto it = std::find_if(settingKeys.begin(), settingKeys.end(),
                                 [name](const SettingKey &key) { return key.name == name; });
    return it == settingKeys.end() ? nullptr : &*it;
}

// Gives the slot itself, so assigning to the result changes `values`. The key must hold a text:
// for a member of another type std::get throws std::bad_variant_access.
std::optional<QString> &textSetting(const SettingKey &key, SettingsValues &values)
{
    if (const auto *channel = std::get_if<ChannelMember>(&key.member))
        return settingSlot(values, *channel);
    return values.*std::get<std::optional<QString> SettingsValues::*>(key.member);
}

const std::optional<QString> &textSetting(const SettingKey &key, const SettingsValues &values)
{
    if (const auto *channel = std::get_if<ChannelMember>(&key.member))
        return settingSlot(values, *channel);
    return values.*std::get<std::optional<QString> SettingsValues::*>(key.member);
}

bool hasSetting(const SettingKey &key, const SettingsValues &values)
{
    return std::visit([&values](auto member) { return settingSlot(values, member).has_value(); },
                      key.member);
}

// Copies an unset value too, which clears the one in `into`; overlaySettings() asks hasSetting()
// first for that reason.
void copySetting(const SettingKey &key, const SettingsValues &from, SettingsValues &into)
{
    std::visit([&](auto member) { settingSlot(into, member) = settingSlot(from, member); },
               key.member);
}

// What `over` leaves unset keeps its earlier value and origin. With port=1 in the site's file and
// port=2 in the user's, `into` ends with 2 and the user's path; without the user's line it keeps 1
// and the site's path.
void overlaySettings(SettingsValues &into, const SettingsValues &over)
{
    for (const SettingKey &key : settingKeys)
        if (hasSetting(key, over)) {
            copySetting(key, over, into);
            if (const auto it = over.origin.constFind(QString(key.name)); it != over.origin.cend())
                into.origin.insert(it.key(), it.value());
        }
}

// Returns the refusal, or an empty text once the value is stored; a refused value leaves its slot
// as it was. Only a text setting keeps the spaces at its ends, the others are compared trimmed.
QString takeSetting(const SettingKey &key, const QVariant &value, SettingsValues &into)
{
    const QString text = value.toString().trimmed();
    switch (key.kind) {
    case SettingKind::Text:
        textSetting(key, into) = value.toString();
        return {};
    case SettingKind::Flag: {
        auto &flag = into.*std::get<std::optional<bool> SettingsValues::*>(key.member);
        if (text == u"true" || text == u"1")
            flag = true;
        else if (text == u"false" || text == u"0")
            flag = false;
        else
            return QStringLiteral("\"%1\" non è true né false").arg(text);
        return {};
    }
    case SettingKind::Port:
        // Compared as text, so "01" is refused, and toInt() below cannot fail.
        if (text != u"1" && text != u"2")
            return QStringLiteral("la porta \"%1\" non è 1 né 2").arg(text);
        into.*std::get<std::optional<int> SettingsValues::*>(key.member) = text.toInt();
        return {};
    case SettingKind::Span: {
        bool ok = false;
        const int seconds = text.toInt(&ok);
        // The periods allowed come from trendSpans, but the message spells them out: a change to
        // one needs the other changed.
        if (!ok || std::find(trendSpans.begin(), trendSpans.end(), seconds) == trendSpans.end())
            return QStringLiteral("il periodo \"%1\" non è 600, 3600, 28800 né 86400 secondi")
                .arg(text);
        into.*std::get<std::optional<int> SettingsValues::*>(key.member) = seconds;
        return {};
    }
    case SettingKind::Bytes:
        // The window's own record of its place: one it cannot use puts it beside the main one.
        into.*std::get<std::optional<QByteArray> SettingsValues::*>(key.member) =
            value.toByteArray();
        return {};
    }
    return {};
}

// Gives what goes after the "=", or nullopt for an unset value, on which writeSettingsFile()
// removes the key's line. A text that is set but empty is not unset: its line stays, with nothing
// after the "=".
std::optional<QByteArray> settingFileText(const SettingKey &key, const SettingsValues &values)
{
    switch (key.kind) {
    case SettingKind::Text: {
        const auto &text = textSetting(key, values);
        if (!text)
            return std::nullopt;
        // A text that begins with "@" would be read as a typed value: QSettings doubles it.
        return iniEscaped(text->startsWith(u'@') ? u'@' + *text : *text, false);
    }
    case SettingKind::Flag: {
        const auto &flag = values.*std::get<std::optional<bool> SettingsValues::*>(key.member);
        if (!flag)
            return std::nullopt;
        return *flag ? QByteArray("true") : QByteArray("false");
    }
    case SettingKind::Port:
    case SettingKind::Span: {
        const auto &number = values.*std::get<std::optional<int> SettingsValues::*>(key.member);
        if (!number)
            return std::nullopt;
        return QByteArray::number(*number);
    }
    case SettingKind::Bytes: {
        const auto &bytes =
            values.*std::get<std::optional<QByteArray> SettingsValues::*>(key.member);
        if (!bytes)
            return std::nullopt;
        // Each byte becomes one character, then whatever is not printable ASCII is escaped: the
        // bytes 0x01 and "a" are written @ByteArray(\x1\x61), the "a" escaped because it is also a
        // hex digit.
        return iniEscaped(QStringLiteral("@ByteArray(") + QString::fromLatin1(*bytes) + u')', true);
    }
    }
    // Each case above returns, so only a kind without a case gets here, and its key would be
    // treated as unset: a new SettingKind needs a case both here and in takeSetting().
    return std::nullopt;
}
