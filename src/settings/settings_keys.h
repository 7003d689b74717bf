#pragma once

#include "settings/settings_values.h"

#include <QLatin1StringView>
#include <QVariant>

#include <array>
#include <type_traits>
#include <variant>

// How a key's value is written in a file and checked when read.
enum class SettingKind {
    Text,  // any text; what it must be is checked where the option's is (command_line.cpp)
    Flag,  // true or false (1 or 0 read too)
    Port,  // 1 or 2
    Span,  // one of the trend's spans, in seconds
    Bytes, // a window's own record of its place
};

// One of the eight texts a key per reading or alarm keeps (reading3-unit: readingUnit, 2).
struct ChannelMember {
    std::array<std::optional<QString>, 8> SettingsValues::*array;
    int index;
};

using SettingMember =
    std::variant<std::optional<QString> SettingsValues::*, std::optional<bool> SettingsValues::*,
                 std::optional<int> SettingsValues::*, std::optional<QByteArray> SettingsValues::*,
                 ChannelMember>;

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
inline constexpr std::array<SettingKey, 59> settingKeys{{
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
    // Per reading and per alarm: no option, the file and the dialog only.
    {QLatin1StringView("reading1-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 0},
     true,
     {}},
    {QLatin1StringView("reading1-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 0},
     true,
     {}},
    {QLatin1StringView("reading1-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 0},
     true,
     {}},
    {QLatin1StringView("reading1-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 0},
     true,
     {}},
    {QLatin1StringView("reading2-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 1},
     true,
     {}},
    {QLatin1StringView("reading2-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 1},
     true,
     {}},
    {QLatin1StringView("reading2-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 1},
     true,
     {}},
    {QLatin1StringView("reading2-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 1},
     true,
     {}},
    {QLatin1StringView("reading3-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 2},
     true,
     {}},
    {QLatin1StringView("reading3-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 2},
     true,
     {}},
    {QLatin1StringView("reading3-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 2},
     true,
     {}},
    {QLatin1StringView("reading3-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 2},
     true,
     {}},
    {QLatin1StringView("reading4-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 3},
     true,
     {}},
    {QLatin1StringView("reading4-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 3},
     true,
     {}},
    {QLatin1StringView("reading4-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 3},
     true,
     {}},
    {QLatin1StringView("reading4-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 3},
     true,
     {}},
    {QLatin1StringView("reading5-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 4},
     true,
     {}},
    {QLatin1StringView("reading5-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 4},
     true,
     {}},
    {QLatin1StringView("reading5-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 4},
     true,
     {}},
    {QLatin1StringView("reading5-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 4},
     true,
     {}},
    {QLatin1StringView("reading6-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 5},
     true,
     {}},
    {QLatin1StringView("reading6-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 5},
     true,
     {}},
    {QLatin1StringView("reading6-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 5},
     true,
     {}},
    {QLatin1StringView("reading6-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 5},
     true,
     {}},
    {QLatin1StringView("reading7-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 6},
     true,
     {}},
    {QLatin1StringView("reading7-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 6},
     true,
     {}},
    {QLatin1StringView("reading7-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 6},
     true,
     {}},
    {QLatin1StringView("reading7-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 6},
     true,
     {}},
    {QLatin1StringView("reading8-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingName, 7},
     true,
     {}},
    {QLatin1StringView("reading8-unit"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingUnit, 7},
     true,
     {}},
    {QLatin1StringView("reading8-min"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMin, 7},
     true,
     {}},
    {QLatin1StringView("reading8-max"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::readingMax, 7},
     true,
     {}},
    {QLatin1StringView("alarm1-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 0},
     true,
     {}},
    {QLatin1StringView("alarm2-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 1},
     true,
     {}},
    {QLatin1StringView("alarm3-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 2},
     true,
     {}},
    {QLatin1StringView("alarm4-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 3},
     true,
     {}},
    {QLatin1StringView("alarm5-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 4},
     true,
     {}},
    {QLatin1StringView("alarm6-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 5},
     true,
     {}},
    {QLatin1StringView("alarm7-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 6},
     true,
     {}},
    {QLatin1StringView("alarm8-name"),
     SettingKind::Text,
     ChannelMember{&SettingsValues::alarmName, 7},
     true,
     {}},
}};

// The key named `name`, or null.
[[nodiscard]] const SettingKey *findSettingKey(QStringView name);

// The place in `values` (a SettingsValues, const or not) a key's member names.
template <typename Values, typename Member> auto &settingSlot(Values &values, Member member)
{
    static_assert(std::is_same_v<std::remove_const_t<Values>, SettingsValues>);
    if constexpr (std::is_same_v<Member, ChannelMember>)
        return (values.*member.array)[size_t(member.index)];
    else
        return values.*member;
}

// The text a key of kind Text keeps in `values`.
[[nodiscard]] std::optional<QString> &textSetting(const SettingKey &key, SettingsValues &values);
[[nodiscard]] const std::optional<QString> &textSetting(const SettingKey &key,
                                                        const SettingsValues &values);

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
