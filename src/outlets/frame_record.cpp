#include "outlets/frame_record.h"

#include "acquisition/frame_decoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') &&
        !bytes.contains('\n'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

namespace {

// The texts of the reading fields for each byte code, made once: a row read back is checked
// against them byte by byte.
const std::array<QByteArray, 256> &readingTexts()
{
    static const std::array<QByteArray, 256> texts = [] {
        std::array<QByteArray, 256> made;
        for (int code = 0; code < 256; ++code)
            made[size_t(code)] = readingNumber(code).toUtf8();
        return made;
    }();
    return texts;
}

constexpr int rowFields = 4 + 8 * 4 + 1;

// The fields of one row: views into the line, or, for a quoted field, into its text with the
// quotes undone.
struct RowFields {
    std::array<QByteArrayView, rowFields> view;
    std::array<QByteArray, rowFields> unquoted;
};

// Whether csvField() quotes a field of these bytes.
bool needsQuotes(QByteArrayView bytes)
{
    for (char c : bytes)
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            return true;
    return false;
}

// Splits one line as RFC 4180 has it into exactly rowFields fields. False where there are
// more or fewer, a quote is not closed, stands inside an unquoted field or follows a closing
// quote, or a field is quoted that csvField() would not quote: not a line csvRow() writes.
bool splitFields(QByteArrayView line, RowFields &fields)
{
    int count = 0;
    qsizetype at = 0;
    for (;;) {
        if (count == rowFields)
            return false;
        if (at < line.size() && line[at] == '"') {
            QByteArray &text = fields.unquoted[size_t(count)];
            text.clear();
            ++at;
            for (;;) {
                if (at >= line.size())
                    return false;
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        text += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                text += line[at++];
            }
            if (!needsQuotes(text) || (at < line.size() && line[at] != ','))
                return false;
            fields.view[size_t(count)] = text;
        } else {
            const qsizetype comma = line.indexOf(',', at);
            const qsizetype end = comma < 0 ? line.size() : comma;
            const QByteArrayView field = line.sliced(at, end - at);
            if (field.contains('"'))
                return false;
            fields.view[size_t(count)] = field;
            at = end;
        }
        ++count;
        if (at >= line.size())
            return count == rowFields;
        ++at; // the comma
    }
}

// A number as QByteArray::number writes it: digits, a minus only in front of a digit other than
// zero, no leading zero; at most 18 digits.
std::optional<qint64> canonicalNumber(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = negative ? text.sliced(1) : text;
    if (digits.isEmpty() || digits.size() > 18 ||
        (digits[0] == '0' && (digits.size() > 1 || negative)))
        return std::nullopt;
    qint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "2026-12-22T16:15:25.123Z", exactly, as recordTime() writes it, in milliseconds since the
// epoch.
std::optional<qint64> parseRecordTime(QByteArrayView text)
{
    static constexpr char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != qsizetype(sizeof(shape) - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i])
            return std::nullopt;
    }
    auto number = [&text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const int msec = number(20, 3);
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, msec))
        return std::nullopt;
    constexpr qint64 epochDay = 2440588; // the Julian day of 1970-01-01
    const qint64 days = QDate(year, month, day).toJulianDay() - epochDay;
    return ((days * 24 + hour) * 60 + minute) * 60000 + qint64(second) * 1000 + msec;
}

std::optional<LampState> lampStateNamed(QByteArrayView name)
{
    if (name == "off")
        return LampState::Off;
    if (name == "blue")
        return LampState::Blue;
    if (name == "red")
        return LampState::Red;
    return std::nullopt;
}

} // namespace

QString readingNumber(int code)
{
    return formatReading(code, QLocale::c());
}

QString lampStateName(LampState state)
{
    switch (state) {
    case LampState::Blue:
        return QStringLiteral("blue");
    case LampState::Red:
        return QStringLiteral("red");
    case LampState::Off:
        break;
    }
    return QStringLiteral("off");
}

QString recordTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray csvHeader()
{
    QByteArrayList names{"seq", "time", "port", "device"};
    for (const char *group : {"reading", "code", "alarm", "lamp"})
        for (int n = 1; n <= 8; ++n)
            names << group + QByteArray::number(n);
    names << "wrong_letter";
    return names.join(',');
}

QByteArray csvRow(const FrameRecord &record)
{
    QByteArrayList fields{QByteArray::number(record.seq), recordTime(record.time).toUtf8(),
                          csvField(record.port), csvField(record.device)};
    for (int code : record.codes)
        fields << readingNumber(code).toUtf8();
    for (int code : record.codes)
        fields << QByteArray::number(code);
    for (int code : record.alarms)
        fields << QByteArray::number(code);
    for (LampState lamp : record.lamps)
        fields << lampStateName(lamp).toUtf8();
    fields << csvField(record.wrongLetter);
    return fields.join(',');
}

bool isInAlarm(LampState lamp)
{
    return lamp != LampState::Off;
}

QByteArray frameJson(const FrameRecord &record, const ChannelLabels &labels)
{
    QJsonArray readings, codes, alarms, lamps, alarmActive, values, names, units;
    for (size_t i = 0; i < record.codes.size(); ++i) {
        const int code = record.codes[i];
        const ReadingLabel &label = labels.readings[i];
        readings.append(readingNumber(code).toDouble());
        codes.append(code);
        values.append(scaledReadingRounded(label, code));
        names.append(readingName(labels, int(i) + 1));
        units.append(label.unit);
    }
    QString alarmCodes;
    for (int code : record.alarms) {
        alarms.append(code);
        alarmCodes += QChar(code); // one byte on the line, one character
    }
    for (LampState lamp : record.lamps) {
        lamps.append(lampStateName(lamp));
        alarmActive.append(isInAlarm(lamp));
    }
    const QJsonObject object{
        {QStringLiteral("seq"), record.seq},
        {QStringLiteral("time"), recordTime(record.time)},
        {QStringLiteral("port"), record.port},
        {QStringLiteral("device"), record.device},
        {QStringLiteral("readings"), readings},
        {QStringLiteral("codes"), codes},
        {QStringLiteral("alarms"), alarms},
        {QStringLiteral("lamps"), lamps},
        {QStringLiteral("wrong_letter"), record.wrongLetter},
        {QStringLiteral("alarm_active"), alarmActive},
        {QStringLiteral("alarm_codes"), alarmCodes},
        {QStringLiteral("values"), values},
        {QStringLiteral("names"), names},
        {QStringLiteral("units"), units},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool parseCsvRowView(QByteArrayView line, CsvRowView &row)
{
    // Every row starts with its number: a header or most foreign text goes at the first byte.
    if (line.isEmpty() || line.front() < '-' || line.front() > '9')
        return false;
    thread_local RowFields fields;
    if (!splitFields(line, fields))
        return false;
    const auto &field = fields.view;
    const std::optional<qint64> seq = canonicalNumber(field[0]);
    const std::optional<qint64> msecs = parseRecordTime(field[1]);
    if (!seq || !msecs)
        return false;
    for (size_t n = 0; n < 8; ++n) {
        const std::optional<qint64> code = canonicalNumber(field[4 + 8 + n]);
        const std::optional<qint64> alarm = canonicalNumber(field[4 + 16 + n]);
        const std::optional<LampState> lamp = lampStateNamed(field[4 + 24 + n]);
        if (!code || *code < 0 || *code > 255 || !alarm || *alarm < 0 || *alarm > 255 || !lamp)
            return false;
        // The reading shown is the code's: a row whose two disagree is not one of ours.
        if (field[4 + n] != readingTexts()[size_t(*code)])
            return false;
        row.codes[n] = quint8(*code);
        row.alarms[n] = quint8(*alarm);
        row.lamps[n] = *lamp;
    }
    row.seq = *seq;
    row.msecs = *msecs;
    row.port = field[2];
    row.device = field[3];
    row.wrongLetter = field[36];
    return true;
}

std::optional<FrameRecord> parseCsvRow(QByteArrayView line)
{
    CsvRowView row;
    if (!parseCsvRowView(line, row))
        return std::nullopt;
    FrameRecord record;
    record.seq = row.seq;
    record.time = QDateTime::fromMSecsSinceEpoch(row.msecs, Qt::UTC);
    record.port = QString::fromUtf8(row.port);
    record.device = QString::fromUtf8(row.device);
    for (size_t n = 0; n < 8; ++n) {
        record.codes[n] = row.codes[n];
        record.alarms[n] = row.alarms[n];
        record.lamps[n] = row.lamps[n];
    }
    record.wrongLetter = QString::fromUtf8(row.wrongLetter);
    return record;
}
