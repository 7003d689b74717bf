#pragma once

#include "outlets/mqtt_discovery.h"
#include "settings/settings_values.h"
#include "trend/trend_ring.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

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
// command line's options (settings_keys.h).
//
// The file is the program's own: one a [General] section (or none) of known keys, each once,
// with blank lines and comment lines (";" or "#"). Anything else (a shell's file named by
// mistake, another program's settings) is refused at the start and never written. The program
// writes only the lines of the keys it sets; the operator's comments, blank lines and other
// keys stay as they are, byte for byte.

// The base folder an XDG variable names (XDG_CONFIG_HOME, XDG_STATE_HOME), or `underHome`
// below the home folder where it is unset or relative (which the base directory rules say to
// ignore).
[[nodiscard]] QString xdgBase(const QProcessEnvironment &environment, const QString &variable,
                              const QString &underHome);

// Where the settings are read from and the selected port is written to.
struct SettingsFiles {
    QString user; // read and written
    QString site; // read only
};

// The files for `environment`; `configOption` (the value of --config), when not empty,
// replaces the user's file.
[[nodiscard]] SettingsFiles settingsFiles(const QProcessEnvironment &environment,
                                          const QString &configOption = {});

// Why `content`, read from `path`, is no settings file of ours (naming the file and the line),
// or empty.
[[nodiscard]] QString foreignSettingsLine(const QString &path, const QByteArray &content);

// Reads one file over `into`; a missing file holds nothing. Returns the refusal, in Italian,
// naming the file (and the line, or the key) for a file that is not ours or cannot be read, or
// a value that cannot be one of its key's kind; texts are checked further where the options
// are.
[[nodiscard]] QString readSettingsFile(const QString &path, SettingsValues &into);

// Reads the site's file, then the user's over it.
[[nodiscard]] QString readSettings(const SettingsFiles &files, SettingsValues &into);

// Sets the keys named in `keys` in the file at `path` as `values` has them, removing those it
// leaves unset, and keeps every other line. The file must be ours (or missing, then it is made);
// a symbolic link to a file of ours is followed, and the file it leads to replaced whole or not
// at all. Returns the reason, in Italian, when it is not written.
[[nodiscard]] QString writeSettingsFile(const QString &path, const SettingsValues &values,
                                        const QList<QLatin1StringView> &keys);

// Writes the selected port into the user's file; returns the reason, in Italian, when it
// cannot be written.
[[nodiscard]] QString storeSelectedPort(const QString &userFile, int port);

// Writes how "Andamento" was left into the user's file; returns the reason, in Italian, when it
// cannot be written.
[[nodiscard]] QString storeTrendState(const QString &userFile, const TrendState &state);

// Writes what the station announced last into the user's file (both keys removed when nothing
// is); returns the reason, in Italian, when it cannot be written.
[[nodiscard]] QString storeAnnouncedDiscovery(const QString &userFile,
                                              const AnnouncedDiscovery &announced);

// "file F, chiave K" for a refusal that names where a value came from.
[[nodiscard]] QString settingsSource(const QString &path, const QString &key);
