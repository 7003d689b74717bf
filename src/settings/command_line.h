#pragma once

#include "acquisition/channel_labels.h"
#include "outlets/mqtt_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

#include <QLatin1StringView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for, and the settings the program runs with: the one resolved
// value of the options, the environment, the settings files and the dialog's values. The texts
// are Italian, since the whole program is.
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
    // The station's name: the broker's topics, the keyring's entry and the alarms' notices all
    // use this one (stationName()).
    QString station;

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
    // What the plant calls each reading and alarm, and the readings' scales: the trend, the
    // notices and the broker speak them; the panel keeps its own texts.
    ChannelLabels labels = ChannelLabels::defaults();
    // How "Andamento" was left, as the settings files hold it.
    TrendState trend;
    // What the station last announced to home-automation servers, as the settings files hold
    // it: withdrawn at the broker's next connect where the broker's settings no longer announce
    // the same.
    AnnouncedDiscovery announced;
    // For Refused: the reason came from a settings file and is shown in a box too.
    bool showRefusal = false;
    // A station without a desktop (--service): no window shown, reception at once, every
    // message on stderr for the system's journal. Set for Refused too, so that the refusal
    // goes where a service's messages go.
    bool service = false;

    // What it was read from, to read it again once the settings change.
    QStringList arguments;
    QProcessEnvironment environment;
};

// The one flow to the settings the program uses: the arguments (argv, program name first), with
// `environment` for the variables they override or complete, and the settings files
// (settings_file.h) for what neither gives, with `dialog`, where given, over the user's file
// for the keys the dialog edits (as if written there, which is where a refusal of one points):
// option, then environment, then the user's file, then the site's, then the default. Every
// value is checked as an option's would be. Reads the files, writes nothing, sets no process
// state.
[[nodiscard]] CommandLine resolveSettings(const QStringList &arguments,
                                          const QProcessEnvironment &environment,
                                          const SettingsValues *dialog = nullptr);

// resolveSettings() with no dialog: the program's start.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments,
                                           const QProcessEnvironment &environment);

// What `line` becomes with the dialog's `values` in the user's settings file: the refusal of a
// value the program could not use, naming that file and the key, or the settings to run with.
[[nodiscard]] CommandLine withDialogValues(const CommandLine &line, const SettingsValues &values);

// What the settings files hold (the user's over the site's) for the dialog to show, with the
// built-in default of each flag the files leave unset.
[[nodiscard]] SettingsValues dialogValues(const CommandLine &line);

// Writes the dialog's `values` into the user's settings file: each key the dialog edits is set,
// or removed where `values` leaves it unset (so that the site's default speaks again); every
// other line stays. Returns the reason, in Italian, when it cannot be written.
[[nodiscard]] QString writeDialogValues(const QString &userFile, const SettingsValues &values);

// The station a name from the options or a file gives: that name, or the host's where none is
// given.
[[nodiscard]] QString stationName(const std::optional<QString> &named);

// The folder of the broker's messages waiting where none is set: ricevitore/mqtt under
// XDG_STATE_HOME; for a service, mqtt under the state folder the service manager gives it
// (STATE_DIRECTORY), where it gives one.
[[nodiscard]] QString defaultStoreDir(const QProcessEnvironment &environment, bool service = false);

// The name of the credential that holds the broker's password for a service (LoadCredential=
// in its unit), read from CREDENTIALS_DIRECTORY: a service has no keyring.
inline constexpr QLatin1StringView passwordCredential{"mqtt-password"};
