#pragma once

#include "settings/command_line.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class Form1;

// Where the broker has a user and the environment gives no password, the one the keyring
// keeps for the station.
void takePasswordFromKeyring(CommandLine &line);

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
