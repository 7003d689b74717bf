#pragma once

#include "outlets/mqtt_settings.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Home-automation discovery: retained config messages under a prefix ("homeassistant") that
// let a server list the station's eight readings, eight alarms and wrong check letter with no
// configuration of its own. Each names the station's frame topic as its state and the status
// topic as its availability.
struct DiscoveryMessage {
    QByteArray topic;
    QByteArray payload; // compact JSON
};

inline const QString defaultDiscoveryPrefix = QStringLiteral("homeassistant");

// The 17 config messages of the station `settings` publish for, under
// settings.discoveryPrefix; `version` is the program's.
[[nodiscard]] QList<DiscoveryMessage> discoveryMessages(const MqttSettings &settings,
                                                        const QString &version);

// The topic on which the home-automation server says it is "online" (its birth message): the
// configs go out again when it does.
[[nodiscard]] QString discoveryStatusTopic(const MqttSettings &settings);
