#pragma once

#include "outlets/mqtt_settings.h"

#include <QString>

// The broker outlet's settings for a broker on 127.0.0.1:`port`, the station `station` and its
// outbox in `storeDir`; the rest as a fresh installation has it.
[[nodiscard]] MqttSettings loopbackSettings(int port, const QString &station,
                                            const QString &storeDir);

// Frames first .. last left in the station's outbox file as a receiver leaves them during an
// outage, one row each in the order of their seq: how a backlog of days is made without
// waiting days.
[[nodiscard]] bool writeBacklog(const MqttSettings &settings, qint64 first, qint64 last);

// The client library's own word for each connect it begins, as its trace tells it: a retry is
// then a thing seen, not a time guessed. Counts the connects towards `port` while it lives; one
// counter for the process.
struct ConnectCounter {
    explicit ConnectCounter(int port);
    ~ConnectCounter();
    ConnectCounter(const ConnectCounter &) = delete;
    ConnectCounter &operator=(const ConnectCounter &) = delete;
    [[nodiscard]] int begun() const;
};
