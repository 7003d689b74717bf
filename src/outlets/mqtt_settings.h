#pragma once

#include "acquisition/channel_labels.h"

#include <QString>

#include <optional>

// A week at the line's pace (a frame of 36 characters every 1.2 s at 300 bit/s), and the
// bounds of the outbox's setting.
inline constexpr int defaultOutboxFrames = 504000;
inline constexpr int largestOutboxFrames = 100000000;
// A backlog's pace: far above the line's (a frame every 1.2 s), so that a week's backlog goes
// out in under three hours, and far below what a subscriber of a default mosquitto (1000
// messages queued for it at most) must keep up with: it would have to fall 20 s behind to lose
// one.
inline constexpr int defaultDrainRate = 50;
inline constexpr int largestDrainRate = 100000;

// Where and how the frames are published.
struct MqttSettings {
    bool tls = false;
    QString host;
    int port = 1883;
    QString user;     // empty: no login
    QString password; // from the environment, never from the command line
    QString caFile;   // a private CA for TLS; empty: the system's
    QString topicPrefix = QStringLiteral("ricevitore");
    QString station;
    QString storeDir; // undelivered messages are kept here
    // Home-automation discovery under this prefix (mqtt_discovery.h); empty: none.
    QString discoveryPrefix;
    // Frames the outbox keeps while the broker is away; the oldest go beyond.
    int outboxFrames = defaultOutboxFrames;
    // Frames a second handed to the broker at most: a backlog goes out at this pace.
    int drainRate = defaultDrainRate;
    // What the plant calls each reading and alarm: the frames carry the readings on its
    // scales, the home-automation entities take its names and units.
    ChannelLabels labels = ChannelLabels::defaults();

    [[nodiscard]] QString frameTopic() const
    {
        return topicPrefix + u'/' + station + QStringLiteral("/frame");
    }
    [[nodiscard]] QString statusTopic() const
    {
        return topicPrefix + u'/' + station + QStringLiteral("/status");
    }
    // The station's line, retained: "receiving", "silent", "lost" or "closed".
    [[nodiscard]] QString lineTopic() const
    {
        return topicPrefix + u'/' + station + QStringLiteral("/line");
    }
    // The address as the operator wrote it (parseMqttUrl); empty when made otherwise.
    QString url;

    // Which receiver holds the station, retained: a JSON object (host, process, since when).
    [[nodiscard]] QString instanceTopic() const
    {
        return topicPrefix + u'/' + station + QStringLiteral("/instance");
    }
    // The address the client library takes: tcp://host:port or ssl://host:port.
    [[nodiscard]] QString serverUri() const;
    // The address in what the program tells: `url`, or mqtt(s)://[user@]host:port. Never the
    // library's tcp:// or ssl://, which the operator never wrote.
    [[nodiscard]] QString address() const;

    friend bool operator==(const MqttSettings &, const MqttSettings &) = default;
};

// Reads mqtt://[user@]host[:port] (port 1883) or mqtts://[user@]host[:port] (TLS, port 8883)
// into `settings`. Returns the reason, in Italian, when the address is not one of these; a
// password in the address is refused, since a command line is visible to every user.
[[nodiscard]] QString parseMqttUrl(const QString &text, MqttSettings &settings);

// `address` as a refusal may show it: a password in it ("mqtt://user:secret@host") written as
// "***", however malformed the rest is.
[[nodiscard]] QString withoutPassword(const QString &address);

// The station's name where only A-Z, a-z, 0-9, "_" and "-" may stand: the ids of its
// home-automation entities, the name of its outbox file. Letters, digits and "-" stay; "_"
// becomes "__", and every other character "_" and the hex code of each of its UTF-8 bytes
// ("linea 1" gives "linea_201", "linea_1" gives "linea__1", "forno.é" gives "forno_2e_c3_a9").
// An id reads back as one name only, so two stations never share one ("a.b", "a b", "a_2eb").
[[nodiscard]] QString stationId(const QString &station);

// Why a station name cannot be one level of a topic (empty, "+", "#", "/", a control character,
// a Unicode non-character such as U+FFFE or U+FDD0, a leading "$"), or empty.
[[nodiscard]] QString checkStationName(const QString &station);
// Why a topic prefix cannot start a topic (the same, "/" allowed), or empty.
[[nodiscard]] QString checkTopicPrefix(const QString &prefix);
// The same for the prefix of the home-automation discovery, named as such.
[[nodiscard]] QString checkDiscoveryPrefix(const QString &prefix);
// MQTT's limit on a topic's length, in bytes of UTF-8. Every topic is checked against it, and
// against a broker's limit on levels, by checkTopics() (mqtt_discovery.h).
inline constexpr qsizetype maxTopicBytes = 65535;
