#include "outlets/mqtt_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString discoveryStatusTopic(const MqttSettings &settings)
{
    return settings.discoveryPrefix + QStringLiteral("/status");
}

QList<DiscoveryMessage> discoveryMessages(const MqttSettings &settings, const QString &version)
{
    const QString id = stationId(settings.station);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("ricevitore_") + id}},
        {QStringLiteral("name"), QStringLiteral("Ricevitore ") + settings.station},
        {QStringLiteral("sw_version"), version},
        {QStringLiteral("model"), QStringLiteral("Ricevitore 300 bit/s con allarmi")},
        {QStringLiteral("manufacturer"), QStringLiteral("ricevitore")},
    };
    // What every entity shares: the frame as its state, the station's status as availability.
    auto entity = [&](const QString &object, const QString &name, const QString &valueTemplate) {
        return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("ricevitore_%1_%2").arg(id, object)},
            {QStringLiteral("object_id"), QStringLiteral("ricevitore_%1_%2").arg(id, object)},
            {QStringLiteral("state_topic"), settings.frameTopic()},
            {QStringLiteral("value_template"), valueTemplate},
            {QStringLiteral("availability_topic"), settings.statusTopic()},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            // A frame comes every second or so: half a minute without one is a silent line.
            {QStringLiteral("expire_after"), 30},
            {QStringLiteral("device"), device},
        };
    };
    auto message = [&](const QString &component, const QString &object, const QJsonObject &config) {
        return DiscoveryMessage{QStringLiteral("%1/%2/%3_%4/config")
                                    .arg(settings.discoveryPrefix, component, id, object)
                                    .toUtf8(),
                                QJsonDocument(config).toJson(QJsonDocument::Compact)};
    };

    QList<DiscoveryMessage> messages;
    for (int n = 1; n <= 8; ++n) {
        QJsonObject reading =
            entity(QStringLiteral("reading%1").arg(n), QStringLiteral("Dato %1").arg(n),
                   QStringLiteral("{{ value_json.readings[%1] }}").arg(n - 1));
        reading.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
        reading.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        messages << message(QStringLiteral("sensor"), QStringLiteral("reading%1").arg(n), reading);
    }
    for (int n = 1; n <= 8; ++n) {
        QJsonObject alarm = entity(
            QStringLiteral("alarm%1").arg(n), QStringLiteral("Allarme %1").arg(n),
            QStringLiteral("{{ 'ON' if value_json.alarm_active[%1] else 'OFF' }}").arg(n - 1));
        alarm.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        alarm.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        alarm.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        messages << message(QStringLiteral("binary_sensor"), QStringLiteral("alarm%1").arg(n),
                            alarm);
    }
    messages << message(QStringLiteral("sensor"), QStringLiteral("wrong_letter"),
                        entity(QStringLiteral("wrong_letter"),
                               QStringLiteral("Carattere di controllo errato"),
                               QStringLiteral("{{ value_json.wrong_letter }}")));
    return messages;
}
