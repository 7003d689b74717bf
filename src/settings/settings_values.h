#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <optional>

// What one source says of the settings, key by key: a settings file, the site's file under the
// user's, or the "Impostazioni" dialog. A key a source leaves unset (nullopt) leaves the next
// source to speak. Which keys there are, and how each is read and written, is the table in
// settings_keys.h; what wins over what, and what the program then uses, is resolveSettings()
// (command_line.h). A plain value: the dialog takes and gives one without linking this layer.
struct SettingsValues {
    std::optional<QString> com1, com2, record, mqtt, mqttTopic, station, mqttCa, mqttStore,
        mqttDiscovery;
    std::optional<bool> reconnect;
    std::optional<bool> alarmNotifications;
    // The port selected when the program last ended: 1 or 2.
    std::optional<int> port;
    // "Andamento" as the program last left it.
    std::optional<bool> trendOpen;
    std::optional<int> trendSpan;
    std::optional<QByteArray> trendGeometry;
    // What the station last announced to home-automation servers, and under which discovery
    // prefix: what is withdrawn once the station, the prefix or the announcing changes.
    std::optional<QString> mqttAnnouncedStation, mqttAnnouncedPrefix;
    // The outbox's capacity in frames, and the drain's pace in frames a second (whole numbers
    // as text, checked where the options' are).
    std::optional<QString> mqttOutbox, mqttRate;
    // What the plant calls each reading and alarm (reading1-name … alarm8-name): a name, a
    // unit, and the values 0 % and 100 % stand for (numbers as text, checked where the options'
    // are). Index 0 is reading or alarm 1.
    std::array<std::optional<QString>, 8> readingName, readingUnit, readingMin, readingMax,
        alarmName;

    // The broker's password, shown and edited in the dialog: the keyring's, never a file's.
    QString password;
    // The file each key was read from, for a refusal that says where to mend it.
    QHash<QString, QString> origin;

    friend bool operator==(const SettingsValues &, const SettingsValues &) = default;
};
