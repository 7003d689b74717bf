#pragma once

#include "settings/settings_file.h"
#include "outlets/mqtt_settings.h"
#include "serial/port_list.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. The texts are Italian, since the whole program is.
struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Refused };
    Action action = Action::Run;
    // Help or version text for stdout; for Refused, the reason and the usage line for stderr.
    QString text;

    // The device behind each port: the environment the serial link reads, with the options'
    // devices put over RICEVITORE_COM1 / RICEVITORE_COM2.
    QProcessEnvironment portEnvironment;
    QString recordFile; // empty: no record
    std::optional<MqttSettings> mqtt;

    // The user's settings file, where the selected port is kept at the end, and the site's
    // defaults under it.
    QString settingsFile;
    QString siteSettingsFile;
    // The port selected when the program last ended.
    int selectedPort = 1;
    // A line lost while receiving is tried again instead of ending the program.
    bool reconnect = false;
    // An alarm's onset and end become desktop notifications.
    bool alarmNotifications = true;
    // The settings dialog opens at the start (--settings).
    bool openSettings = false;
    // "Andamento" opens at the start, beside the window: --andamento, or it was open when the
    // program last ended.
    bool openTrend = false;
    // How "Andamento" was left, as the settings files hold it.
    TrendState trend;
    // For Refused: the reason came from a settings file and is shown in a box too.
    bool showRefusal = false;

    // What it was read from, to read it again once the settings change.
    QStringList arguments;
    QProcessEnvironment environment;
};

// Reads the arguments (argv, program name first) with `environment` for the variables they
// override or complete, and the settings files (settings_file.h) for what neither gives:
// option, then environment, then the user's file, then the site's, then the default. Sets no
// process state.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments,
                                           const QProcessEnvironment &environment);

// `line` read again with `userFile` as the user's settings file, in place of the one it had.
[[nodiscard]] CommandLine reparseWithSettings(const CommandLine &line, const QString &userFile);

// Every serial port the system knows, one per line under a header, in aligned columns: device,
// description, manufacturer, serial number, USB vendor:product, and the device's stable names
// in `byIdFolder`.
[[nodiscard]] QString listSerialPorts(const QString &byIdFolder = stableNamesFolder);
