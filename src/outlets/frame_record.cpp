#include "outlets/frame_record.h"

#include "acquisition/frame_decoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') &&
        !bytes.contains('\n'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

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

// The fields of one line split as RFC 4180 has them, quotes undone. False where a quote is
// not closed, stands inside an unquoted field or follows a closing quote, or a field is quoted
// that csvField() would not quote: not a line csvRow() writes.
bool splitFields(QByteArrayView line, QList<QByteArray> &fields)
{
    fields.clear();
    qsizetype at = 0;
    for (;;) {
        QByteArray field;
        if (at < line.size() && line[at] == '"') {
            ++at;
            for (;;) {
                if (at >= line.size())
                    return false;
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line[at++];
            }
            if (!csvField(QString::fromUtf8(field)).startsWith('"'))
                return false;
            if (at < line.size() && line[at] != ',')
                return false;
        } else {
            const qsizetype comma = line.indexOf(',', at);
            const qsizetype end = comma < 0 ? line.size() : comma;
            field = line.sliced(at, end - at).toByteArray();
            if (field.contains('"'))
                return false;
            at = end;
        }
        fields.append(std::move(field));
        if (at >= line.size())
            return true;
        ++at; // the comma
    }
}

// A number as QByteArray::number writes it: digits, a minus only in front of a digit other than
// zero, no leading zero.
std::optional<qint64> canonicalNumber(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || QByteArray::number(value) != text)
        return std::nullopt;
    return value;
}

// "2026-12-22T16:15:25.123Z", exactly, as recordTime() writes it.
std::optional<QDateTime> parseRecordTime(const QByteArray &text)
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
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<LampState> lampStateNamed(const QByteArray &name)
{
    for (LampState state : {LampState::Off, LampState::Blue, LampState::Red})
        if (name == lampStateName(state).toLatin1())
            return state;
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

QByteArray frameJson(const FrameRecord &record)
{
    QJsonArray readings, codes, alarms, lamps, alarmActive;
    for (int code : record.codes) {
        readings.append(readingNumber(code).toDouble());
        codes.append(code);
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
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FrameRecord> parseCsvRow(QByteArrayView line)
{
    // Every row starts with its number: a header or most foreign text goes at the first byte.
    if (line.isEmpty() || line.front() < '-' || line.front() > '9')
        return std::nullopt;
    thread_local QList<QByteArray> fields;
    if (!splitFields(line, fields) || fields.size() != 4 + 8 * 4 + 1)
        return std::nullopt;
    FrameRecord record;
    const std::optional<qint64> seq = canonicalNumber(fields[0]);
    const std::optional<QDateTime> time = parseRecordTime(fields[1]);
    if (!seq || !time)
        return std::nullopt;
    record.seq = *seq;
    record.time = *time;
    record.port = QString::fromUtf8(fields[2]);
    record.device = QString::fromUtf8(fields[3]);
    for (int n = 0; n < 8; ++n) {
        const std::optional<qint64> code = canonicalNumber(fields[4 + 8 + n]);
        const std::optional<qint64> alarm = canonicalNumber(fields[4 + 16 + n]);
        const std::optional<LampState> lamp = lampStateNamed(fields[4 + 24 + n]);
        if (!code || *code < 0 || *code > 255 || !alarm || *alarm < 0 || *alarm > 255 || !lamp)
            return std::nullopt;
        // The reading shown is the code's: a row whose two disagree is not one of ours.
        if (fields[4 + n] != readingTexts()[size_t(*code)])
            return std::nullopt;
        record.codes[size_t(n)] = int(*code);
        record.alarms[size_t(n)] = int(*alarm);
        record.lamps[size_t(n)] = *lamp;
    }
    record.wrongLetter = QString::fromUtf8(fields[36]);
    return record;
}
