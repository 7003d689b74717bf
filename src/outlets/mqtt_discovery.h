#pragma once

#include "outlets/mqtt_settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Home-automation discovery: retained config messages under a prefix ("homeassistant") that
// let a server list the station's eight readings, eight alarms, wrong check letter and line
// state with no configuration of its own. Each names the station's frame topic (the line's
// own topic for the line) as its state and the status topic as its availability.
struct DiscoveryMessage {
    QByteArray topic;
    QByteArray payload; // compact JSON; empty: the config withdrawn
};

inline const QString defaultDiscoveryPrefix = QStringLiteral("homeassistant");

// What a station announced last, kept between runs: its name and the discovery prefix it
// announced under. An empty prefix: nothing announced, or all of it withdrawn since.
struct AnnouncedDiscovery {
    QString station;
    QString prefix;
    friend bool operator==(const AnnouncedDiscovery &, const AnnouncedDiscovery &) = default;
};

// What `settings` announce: their station under their discovery prefix (empty: nothing).
[[nodiscard]] AnnouncedDiscovery announcedBy(const MqttSettings &settings);

// The 18 config messages of the station `settings` publish for, under
// settings.discoveryPrefix; `version` is the program's.
[[nodiscard]] QList<DiscoveryMessage> discoveryMessages(const MqttSettings &settings,
                                                        const QString &version);

// The messages that take back what `before` announced: an empty retained payload on each of its
// config topics, which makes the server remove the entity. None when nothing was announced.
[[nodiscard]] QList<DiscoveryMessage> discoveryWithdrawals(const AnnouncedDiscovery &before);

// The topic on which the home-automation server says it is "online" (its birth message): the
// configs go out again when it does.
[[nodiscard]] QString discoveryStatusTopic(const MqttSettings &settings);

// The states of the entity that shows the line, as its options list them: the payloads of the
// line's topic.
[[nodiscard]] QStringList lineStateOptions();

// The settings a topic is made of, for a refusal that says which to mend.
enum class TopicSetting { Prefix, Station, DiscoveryPrefix };
struct TopicRefusal {
    TopicSetting setting;
    QString why; // in Italian, naming the setting
};

// A broker takes a topic of at most this many levels: mosquitto 2.0 closes the connection of a
// client that publishes, subscribes or names a will with one more (201 "/" in a row), which the
// client library then tells as a network failure.
inline constexpr int maxTopicLevels = 201;

// Why a topic the station publishes or subscribes to (its frames, status, line, the discovery
// configs and the server's status) is one the broker would refuse: longer than MQTT's 65 535
// bytes, more levels than a broker takes, or holding a character a broker refuses (a
// non-character, a control character); nothing when all can go out.
[[nodiscard]] std::optional<TopicRefusal> checkTopics(const MqttSettings &settings);
