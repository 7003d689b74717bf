#include "outlets/mqtt_discovery.h"

#include "outlets/frame_outlet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The part of an entity id the station gives: the station's id in lower case with every run of
// other characters one "_", which is what the server takes for an entity id. Two stations may
// meet here ("Linea-1", "linea_1"); their unique ids stay apart, and the server numbers the
// second entity id.
QString entityIdPart(const QString &id)
{
    QString part;
    for (const QChar c : id.toLower()) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (kept)
            part += c;
        else if (!part.isEmpty() && !part.endsWith(u'_'))
            part += u'_';
    }
    while (part.endsWith(u'_'))
        part.chop(1);
    return part;
}

// A long topic in a refusal: its start and its end, which say what it is.
QString shownTopic(const QString &topic)
{
    constexpr qsizetype shown = 30;
    if (topic.size() <= 2 * shown + 1)
        return topic;
    return topic.left(shown) + QStringLiteral("…") + topic.right(shown);
}

QString settingWords(TopicSetting setting)
{
    switch (setting) {
    case TopicSetting::Prefix:
        return QStringLiteral("il prefisso dei topic");
    case TopicSetting::Station:
        return QStringLiteral("il nome della stazione");
    case TopicSetting::DiscoveryPrefix:
        return QStringLiteral("il prefisso dell'annuncio alla domotica");
    }
    return {};
}

} // namespace

AnnouncedDiscovery announcedBy(const MqttSettings &settings)
{
    if (settings.discoveryPrefix.isEmpty())
        return {};
    return {settings.station, settings.discoveryPrefix};
}

QString discoveryStatusTopic(const MqttSettings &settings)
{
    return settings.discoveryPrefix + QStringLiteral("/status");
}

QStringList lineStateOptions()
{
    QStringList options;
    for (LineState state :
         {LineState::Receiving, LineState::Silent, LineState::Lost, LineState::Closed})
        options << QString::fromLatin1(lineStateName(state));
    return options;
}

QList<DiscoveryMessage> discoveryMessages(const MqttSettings &settings, const QString &version)
{
    const QString id = stationId(settings.station);
    const QString entityPart = entityIdPart(id);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("ricevitore_") + id}},
        {QStringLiteral("name"), QStringLiteral("Ricevitore ") + settings.station},
        {QStringLiteral("sw_version"), version},
        {QStringLiteral("model"), QStringLiteral("Ricevitore 300 bit/s con allarmi")},
        {QStringLiteral("manufacturer"), QStringLiteral("ricevitore")},
    };
    // The server's log names the program that sent a config it cannot take.
    const QJsonObject origin{
        {QStringLiteral("name"), QStringLiteral("ricevitore")},
        {QStringLiteral("sw_version"), version},
    };
    // What every entity shares: the station's status as its availability. The entity id is a
    // default the operator may change on the server; the unique id is what keeps the entity.
    auto entity = [&](const QString &component, const QString &object, const QString &name,
                      const QString &stateTopic) {
        QStringList parts{QStringLiteral("ricevitore")};
        if (!entityPart.isEmpty())
            parts << entityPart;
        parts << object;
        return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("ricevitore_%1_%2").arg(id, object)},
            {QStringLiteral("default_entity_id"), component + u'.' + parts.join(u'_')},
            {QStringLiteral("state_topic"), stateTopic},
            {QStringLiteral("availability_topic"), settings.statusTopic()},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin},
        };
    };
    // An entity whose state is a field of the frame.
    auto frameEntity = [&](const QString &component, const QString &object, const QString &name,
                           const QString &valueTemplate) {
        QJsonObject config = entity(component, object, name, settings.frameTopic());
        config.insert(QStringLiteral("value_template"), valueTemplate);
        // A frame comes every second or so: half a minute without one is a silent line.
        config.insert(QStringLiteral("expire_after"), 30);
        return config;
    };
    auto message = [&](const QString &component, const QString &object, const QJsonObject &config) {
        return DiscoveryMessage{QStringLiteral("%1/%2/%3_%4/config")
                                    .arg(settings.discoveryPrefix, component, id, object)
                                    .toUtf8(),
                                QJsonDocument(config).toJson(QJsonDocument::Compact)};
    };

    const QString sensor = QStringLiteral("sensor");
    const QString binarySensor = QStringLiteral("binary_sensor");
    QList<DiscoveryMessage> messages;
    // Each entity goes by the plant's name for it, its object by number: renaming a reading or
    // an alarm renames its entity on the server, and never makes another.
    for (int n = 1; n <= 8; ++n) {
        const QString object = QStringLiteral("reading%1").arg(n);
        const ReadingLabel &label = settings.labels.readings[size_t(n - 1)];
        // The percentage as the panel shows it, or the value on the plant's own scale. That
        // key by subscript: Jinja's value_json.values is the dictionary's method, not the key.
        const QString valueTemplate =
            isPercentScale(label) ? QStringLiteral("{{ value_json.readings[%1] }}").arg(n - 1)
                                  : QStringLiteral("{{ value_json['values'][%1] }}").arg(n - 1);
        QJsonObject reading =
            frameEntity(sensor, object, readingName(settings.labels, n), valueTemplate);
        // No unit: a plain number, which the server shows and charts as such.
        if (!label.unit.isEmpty())
            reading.insert(QStringLiteral("unit_of_measurement"), label.unit);
        reading.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        messages << message(sensor, object, reading);
    }
    for (int n = 1; n <= 8; ++n) {
        const QString object = QStringLiteral("alarm%1").arg(n);
        QJsonObject alarm = frameEntity(
            binarySensor, object, alarmName(settings.labels, n),
            QStringLiteral("{{ 'ON' if value_json.alarm_active[%1] else 'OFF' }}").arg(n - 1));
        alarm.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        alarm.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        alarm.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        messages << message(binarySensor, object, alarm);
    }
    // Right letters leave the field empty, which the server would show as a blank state.
    const QString wrongLetter = QStringLiteral("wrong_letter");
    messages << message(sensor, wrongLetter,
                        frameEntity(sensor, wrongLetter, QStringLiteral("Lettera errata"),
                                    QStringLiteral("{{ value_json.wrong_letter if "
                                                   "value_json.wrong_letter else 'nessuna' }}")));
    // The line's own retained topic: it changes seldom, so it never expires.
    const QString line = QStringLiteral("line");
    QJsonObject lineState = entity(sensor, line, QStringLiteral("Linea"), settings.lineTopic());
    lineState.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
    lineState.insert(QStringLiteral("options"), QJsonArray::fromStringList(lineStateOptions()));
    messages << message(sensor, line, lineState);
    return messages;
}

QList<DiscoveryMessage> discoveryWithdrawals(const AnnouncedDiscovery &before)
{
    if (before.prefix.isEmpty())
        return {};
    MqttSettings announced;
    announced.station = before.station;
    announced.discoveryPrefix = before.prefix;
    QList<DiscoveryMessage> withdrawals;
    for (const DiscoveryMessage &message : discoveryMessages(announced, QString()))
        withdrawals << DiscoveryMessage{message.topic, {}};
    return withdrawals;
}

std::optional<TopicRefusal> checkTopics(const MqttSettings &settings)
{
    if (QString why = checkTopicPrefix(settings.topicPrefix); !why.isEmpty())
        return TopicRefusal{TopicSetting::Prefix, why};
    if (QString why = checkStationName(settings.station); !why.isEmpty())
        return TopicRefusal{TopicSetting::Station, why};
    const bool announcing = !settings.discoveryPrefix.isEmpty();
    if (announcing)
        if (QString why = checkDiscoveryPrefix(settings.discoveryPrefix); !why.isEmpty())
            return TopicRefusal{TopicSetting::DiscoveryPrefix, why};

    // Each topic with the two settings it is made of and the bytes each gives it: a topic too
    // long is the longer one's to shorten. Levels come from the prefixes alone (a station's
    // name holds no "/").
    struct Made {
        QString topic;
        TopicSetting levels;
        TopicSetting other;
        qsizetype levelsBytes;
        qsizetype otherBytes;
    };
    const qsizetype prefixBytes = settings.topicPrefix.toUtf8().size();
    const qsizetype stationBytes = settings.station.toUtf8().size();
    QList<Made> topics;
    for (const QString &topic : {settings.frameTopic(), settings.statusTopic(),
                                 settings.lineTopic(), settings.instanceTopic()})
        topics << Made{topic, TopicSetting::Prefix, TopicSetting::Station, prefixBytes,
                       stationBytes};
    if (announcing) {
        const qsizetype discoveryBytes = settings.discoveryPrefix.toUtf8().size();
        // The configs carry the station's id, up to three bytes for each of the name's.
        const qsizetype idBytes = stationId(settings.station).size();
        topics << Made{discoveryStatusTopic(settings), TopicSetting::DiscoveryPrefix,
                       TopicSetting::DiscoveryPrefix, discoveryBytes, 0};
        for (const DiscoveryMessage &message : discoveryMessages(settings, QString()))
            topics << Made{QString::fromUtf8(message.topic), TopicSetting::DiscoveryPrefix,
                           TopicSetting::Station, discoveryBytes, idBytes};
    }
    for (const Made &made : topics) {
        const qsizetype bytes = made.topic.toUtf8().size();
        if (bytes > maxTopicBytes) {
            const TopicSetting blamed =
                made.otherBytes > made.levelsBytes ? made.other : made.levels;
            return TopicRefusal{blamed,
                                QStringLiteral("%1 rende il topic \"%2\" lungo %3 byte, oltre i %4 "
                                               "che MQTT consente")
                                    .arg(settingWords(blamed), shownTopic(made.topic))
                                    .arg(bytes)
                                    .arg(maxTopicBytes)};
        }
        const qsizetype levels = made.topic.count(u'/') + 1;
        if (levels > maxTopicLevels)
            return TopicRefusal{
                made.levels,
                QStringLiteral("%1 rende il topic \"%2\" di %3 livelli, oltre i %4 che un "
                               "broker accetta di solito")
                    .arg(settingWords(made.levels), shownTopic(made.topic))
                    .arg(levels)
                    .arg(maxTopicLevels)};
    }
    return std::nullopt;
}
