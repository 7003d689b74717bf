#pragma once

#include "settings/command_line.h"
#include "window/settings_dialog.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class Form1;

// The settings as the files hold them (the user's over the site's), for the dialog.
[[nodiscard]] SettingsValues storedValues(const CommandLine &line);

// Writes `values` into the user's settings file, keeping the keys it does not edit (the selected
// port); an empty text removes its key, so that the site's default speaks again, but for the
// broker's address, which an empty value turns off. Written whole or not at all. Returns the
// reason, in Italian, when it cannot be written.
[[nodiscard]] QString writeValues(const QString &userFile, const SettingsValues &values);

// Where the broker has a user and the environment gives no password, the one the keyring
// keeps for the station.
void takePasswordFromKeyring(CommandLine &line);

// The station whose password the keyring keeps for `line`: its broker's, where it has one, or
// the one `values` name, or the host's name.
[[nodiscard]] QString passwordStation(const CommandLine &line, const SettingsValues &values);

// The serial devices to offer, with the stable names in `byIdFolder`.
[[nodiscard]] QList<DeviceChoice> deviceChoices(const QString &byIdFolder);

// The shortcuts that open the settings: the platform's own and Ctrl+, (one where they are the
// same).
[[nodiscard]] QList<QKeySequence> settingsShortcuts();

// Ways to the settings that leave the window's fixed layout alone: a context menu on the
// window's background and on its labels (the text fields keep their own), with "Impostazioni…"
// and every other command added to the window as an action, and the shortcuts. `open` opens
// the dialog.
void addSettingsEntryPoints(Form1 &window, const std::function<void()> &open);

// One command of the window, for its context menu: `text` with `shortcuts` shown there and
// working while the menu is closed, named `name` for tests; `run` does it.
void addWindowCommand(Form1 &window, const QString &text, const QString &name,
                      const QList<QKeySequence> &shortcuts, const std::function<void()> &run);
