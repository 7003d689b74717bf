#pragma once

#include "trend/trend_ring.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>

#include <functional>
#include <optional>

// How "Andamento" was left when the program last ended.
struct TrendState {
    bool open = false;
    int span = defaultTrendSpan; // seconds, one of trendSpans
    QByteArray geometry;         // QWidget::saveGeometry(); empty: beside the main window
    friend bool operator==(const TrendState &, const TrendState &) = default;
};

// The operator's settings, kept between runs in an INI file: the user's
// ($XDG_CONFIG_HOME/ricevitore/ricevitore.conf, or the one --config names) over the site's
// defaults ($XDG_CONFIG_DIRS, /etc/xdg, then ricevitore/ricevitore.conf). Keys mirror the
// command line's options; a key that is not there leaves the next source to speak. Which
// source wins over which is the command line's business (command_line.h).
struct StoredSettings {
    std::optional<QString> com1, com2, record, mqtt, mqttTopic, station, mqttCa, mqttStore,
        mqttDiscovery;
    std::optional<bool> reconnect;
    std::optional<bool> alarmNotifications;
    // The port selected when the program last ended: 1 or 2.
    std::optional<int> port;
    // "Andamento" as the program last left it (trend-open, trend-span, trend-geometry).
    std::optional<bool> trendOpen;
    std::optional<int> trendSpan;
    std::optional<QByteArray> trendGeometry;
    // The file each key was read from.
    QHash<QString, QString> origin;

    // Puts every value `over` has over this one's.
    void overlay(const StoredSettings &over);
};

// The base folder an XDG variable names (XDG_CONFIG_HOME, XDG_STATE_HOME), or `underHome`
// below the home folder where it is unset or relative (which the base directory rules say to
// ignore).
[[nodiscard]] QString xdgBase(const QProcessEnvironment &environment, const QString &variable,
                              const QString &underHome);

// Writes into `path`, keeping every key `write` leaves alone; the file is replaced whole or
// not at all. Returns the reason, in Italian, when it cannot be written.
[[nodiscard]] QString writeSettingsFile(const QString &path,
                                        const std::function<void(QSettings &)> &write);

// Where the settings are read from and the selected port is written to.
struct SettingsFiles {
    QString user; // read and written
    QString site; // read only
};

// The files for `environment`; `configOption` (the value of --config), when not empty,
// replaces the user's file.
[[nodiscard]] SettingsFiles settingsFiles(const QProcessEnvironment &environment,
                                          const QString &configOption = {});

// Reads one file; a missing file holds nothing. Returns the refusal, in Italian, naming the
// file and the key, for a value that cannot be one (a port other than 1 or 2, "reconnect" not
// a truth value) or a file that cannot be read; values are checked further where the options
// are.
[[nodiscard]] QString readSettingsFile(const QString &path, StoredSettings &into);

// Reads the site's file, then the user's over it.
[[nodiscard]] QString readSettings(const SettingsFiles &files, StoredSettings &into);

// Writes the selected port into the user's file, keeping every other key; returns the reason,
// in Italian, when it cannot be written.
[[nodiscard]] QString storeSelectedPort(const QString &userFile, int port);

// Writes how "Andamento" was left into the user's file, keeping every other key; returns the
// reason, in Italian, when it cannot be written.
[[nodiscard]] QString storeTrendState(const QString &userFile, const TrendState &state);

// "file F, chiave K" for a refusal that names where a value came from.
[[nodiscard]] QString settingsSource(const QString &path, const QString &key);
