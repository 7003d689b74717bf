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
