#pragma once

#include "settings/command_line.h"
#include "settings/password_store.h"

#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class Form1;
class SettingsDialog;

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

// The "Impostazioni" dialog over the running program. What the operator chooses is checked as a
// start would read it were it in the user's file, written there, the password kept in the
// keyring, and then handed to `apply`, which puts it in effect; a choice that is not taken is
// told in a box and the dialog comes back with what the operator wrote.
class SettingsFlow {
public:
    // `line` is the program's settings, which `apply` brings up to date; `ending` says when the
    // program is ending (no dialog then).
    SettingsFlow(const CommandLine &line, Form1 &window, std::function<bool()> ending,
                 std::function<void(const CommandLine &)> apply);

    // Not modal for the program: reception goes on while the operator edits. A dialog already
    // open comes to the front instead.
    void open(const SettingsValues &values);
    // The settings as the files hold them.
    void openStored();
    // From the box of a port that does not open (`failedPort`, 1 or 2): the dialog waits for
    // the operator, with the focus on that port's device; true once the settings are taken,
    // false when the operator gave up or the program is ending.
    [[nodiscard]] bool mend(int failedPort);

private:
    // A dialog on `values`, with the keyring's password in it (its answer in `kept`); null
    // when "Esci" came while the keyring was asked.
    SettingsDialog *makeDialog(const SettingsValues &values, KeyringAnswer &kept);
    // Empty, or why the choice was not taken (told here).
    QString take(const SettingsValues &chosen, const KeyringAnswer &kept);

    const CommandLine &line_;
    Form1 &window_;
    std::function<bool()> ending_;
    std::function<void(const CommandLine &)> apply_;
    QPointer<SettingsDialog> open_;
};
