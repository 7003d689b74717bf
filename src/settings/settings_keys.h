#pragma once

#include "settings/settings_values.h"

#include <QLatin1StringView>
#include <QVariant>

#include <array>
#include <variant>

// How a key's value is written in a file and checked when read.
enum class SettingKind {
    Text,  // any text; what it must be is checked where the option's is (command_line.cpp)
    Flag,  // true or false (1 or 0 read too)
    Port,  // 1 or 2
    Span,  // one of the trend's spans, in seconds
    Bytes, // a window's own record of its place
};

using SettingMember =
    std::variant<std::optional<QString> SettingsValues::*, std::optional<bool> SettingsValues::*,
                 std::optional<int> SettingsValues::*, std::optional<QByteArray> SettingsValues::*>;

// One key of the settings: its name in the files, its kind, where SettingsValues keeps it,
// whether the dialog edits it, and the option that gives it on the command line (empty: none;
// for a flag, an option whose name begins with "no-" gives false, any other true).
struct SettingKey {
    QLatin1StringView name;
    SettingKind kind;
    SettingMember member;
    bool inDialog;
    QLatin1StringView option;
};

// Every key a settings file of ours may hold. The file reader, the writer, the dialog's values
// and the command line all go by it.
inline constexpr std::array<SettingKey, 19> settingKeys{{
    {QLatin1StringView("com1"), SettingKind::Text, &SettingsValues::com1, true,
     QLatin1StringView("com1")},
    {QLatin1StringView("com2"), SettingKind::Text, &SettingsValues::com2, true,
     QLatin1StringView("com2")},
    {QLatin1StringView("record"), SettingKind::Text, &SettingsValues::record, true,
     QLatin1StringView("record")},
    {QLatin1StringView("mqtt"), SettingKind::Text, &SettingsValues::mqtt, true,
     QLatin1StringView("mqtt")},
    {QLatin1StringView("mqtt-topic"), SettingKind::Text, &SettingsValues::mqttTopic, true,
     QLatin1StringView("mqtt-topic")},
    {QLatin1StringView("station"), SettingKind::Text, &SettingsValues::station, true,
     QLatin1StringView("station")},
    {QLatin1StringView("mqtt-ca"), SettingKind::Text, &SettingsValues::mqttCa, true,
     QLatin1StringView("mqtt-ca")},
    {QLatin1StringView("mqtt-store"), SettingKind::Text, &SettingsValues::mqttStore, true,
     QLatin1StringView("mqtt-store")},
    {QLatin1StringView("mqtt-discovery"), SettingKind::Text, &SettingsValues::mqttDiscovery, true,
     QLatin1StringView("mqtt-discovery")},
    {QLatin1StringView("reconnect"), SettingKind::Flag, &SettingsValues::reconnect, true,
     QLatin1StringView("reconnect")},
    {QLatin1StringView("alarm-notifications"), SettingKind::Flag,
     &SettingsValues::alarmNotifications, true, QLatin1StringView("no-alarm-notifications")},
    {QLatin1StringView("port"), SettingKind::Port, &SettingsValues::port, false, {}},
    {QLatin1StringView("trend-open"), SettingKind::Flag, &SettingsValues::trendOpen, false, {}},
    {QLatin1StringView("trend-span"), SettingKind::Span, &SettingsValues::trendSpan, false, {}},
    {QLatin1StringView("trend-geometry"),
     SettingKind::Bytes,
     &SettingsValues::trendGeometry,
     false,
     {}},
    {QLatin1StringView("mqtt-announced-station"),
     SettingKind::Text,
     &SettingsValues::mqttAnnouncedStation,
     false,
     {}},
    {QLatin1StringView("mqtt-announced-prefix"),
     SettingKind::Text,
     &SettingsValues::mqttAnnouncedPrefix,
     false,
     {}},
    {QLatin1StringView("mqtt-outbox"), SettingKind::Text, &SettingsValues::mqttOutbox, false,
     QLatin1StringView("mqtt-outbox")},
    {QLatin1StringView("mqtt-rate"), SettingKind::Text, &SettingsValues::mqttRate, false,
     QLatin1StringView("mqtt-rate")},
}};

// The key named `name`, or null.
[[nodiscard]] const SettingKey *findSettingKey(QStringView name);

// Whether `values` holds a value for `key`.
[[nodiscard]] bool hasSetting(const SettingKey &key, const SettingsValues &values);

// Puts `from`'s value of `key`, set or unset, into `into`.
void copySetting(const SettingKey &key, const SettingsValues &from, SettingsValues &into);

// Puts every value `over` has over the ones of `into`, with their origins.
void overlaySettings(SettingsValues &into, const SettingsValues &over);

// Takes `value`, as QSettings reads it from a file, into `into`; the reason, in Italian, when
// it is no value of the key's kind.
[[nodiscard]] QString takeSetting(const SettingKey &key, const QVariant &value,
                                  SettingsValues &into);

// A value as QSettings reads it from the text after a key's "=" (to the line's end).
[[nodiscard]] QVariant iniValue(QByteArrayView raw);

// `values`' value of `key` as a settings file holds it, escaped as QSettings reads it back;
// nothing when unset.
[[nodiscard]] std::optional<QByteArray> settingFileText(const SettingKey &key,
                                                        const SettingsValues &values);
