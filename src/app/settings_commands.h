#pragma once

#include "notices/operator_messages.h"
#include "settings/command_line.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class Form1;
class SettingsDialog;

// Where the broker has a user and neither the environment nor the settings give a password:
// the keyring is to give it.
[[nodiscard]] bool wantsKeyringPassword(const CommandLine &line);

// At the start, where `line` wants the keyring's password: asks for it, holding nothing back
// meanwhile (the broker goes on without one). A password the keyring gives goes to `arrived`;
// a keyring that does not give it, or is slow to (a prompt of its own is open), is told to
// `notice` with the way to mend it. Nothing is called once `context` is gone.
void askKeyringForPassword(const CommandLine &line, QObject *context, const NoticeReporter &notice,
                           std::function<void(const QString &password)> arrived);
// How long the start waits for the keyring before it says that the broker goes on without
// its password.
inline constexpr int keyringPatienceMilliseconds = 4000;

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
// told in a box and the dialog comes back with what the operator wrote. The keyring is waited
// for as long as it takes (its own prompt may be open), the dialog saying so, with "Annulla"
// to stop waiting: what was written is in effect then, and the box says that the password was
// not kept. Whatever the keyring answers after that goes to `notice`.
class SettingsFlow {
public:
    // `line` is the program's settings, which `apply` brings up to date; `ending` says when the
    // program is ending (no dialog then).
    SettingsFlow(const CommandLine &line, Form1 &window, std::function<bool()> ending,
                 std::function<void(const CommandLine &)> apply, NoticeReporter notice = {});
    ~SettingsFlow();
    SettingsFlow(const SettingsFlow &) = delete;
    SettingsFlow &operator=(const SettingsFlow &) = delete;

    // Not modal for the program: reception goes on while the operator edits. A dialog already
    // open comes to the front instead.
    void open(const SettingsValues &values);
    // The settings as the files hold them.
    void openStored();
    // From the box of a port that does not open (`failedPort`, 1 or 2): the dialog waits for
    // the operator, with the focus on that port's device; true once the settings are taken,
    // false when the operator gave up or the program is ending.
    [[nodiscard]] bool mend(int failedPort);

    // The texts the dialog shows while it waits for the keyring.
    [[nodiscard]] static QString waitingForPasswordText();
    [[nodiscard]] static QString waitingToStoreText();

private:
    // What one dialog has come to: the keyring's answer, what OK wrote and whether it is in
    // effect, the wait for the keyring.
    struct Taking;

    // A dialog on `values`, whose password field comes on once the keyring answers.
    SettingsDialog *makeDialog(const SettingsValues &values, const std::shared_ptr<Taking> &taking);
    // OK: checks and writes; true when the dialog is to close, false while the keyring is
    // waited for.
    bool take(SettingsDialog *dialog, const std::shared_ptr<Taking> &taking);
    // The dialog closed: the end of a wait, if one was on.
    void closed(const std::shared_ptr<Taking> &taking);
    // Puts what was written in effect, unless the program is ending.
    void applyTaken(Taking &taking);
    // Tells the operator how OK ended, in a box: a refusal, or the part that did not happen.
    void tell(const Taking &taking);

    const CommandLine &line_;
    Form1 &window_;
    std::function<bool()> ending_;
    std::function<void(const CommandLine &)> apply_;
    NoticeReporter notice_;
    QPointer<SettingsDialog> open_;
    // The keyring's late answers come here; they stop with the flow.
    QObject context_;
};
