/*
 * Puts the settings commands on the window and carries the operator's settings from the dialog to
 * the settings file, the keyring and the running program. `open` and `mend` both build a dialog
 * with `makeDialog`; its OK runs `take`, which writes the file, asks the keyring to keep a changed
 * password and leads to `applyTaken`, and `tell` then reports what went wrong. One `Taking` per
 * dialog, shared by the callbacks, records how far this has come. Keyring answers may come late,
 * even after the dialog has closed, so the callbacks look at that record before they act.
 */
#include "app/settings_commands.h"

#include "serial/port_list.h"
#include "serial/port_names.h"
#include "settings/password_store.h"
#include "window/form1.h"
#include "window/settings_dialog.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace {

// The keyring's notices share one cause: a later answer of the keyring replaces an earlier one.
const QString keyringCause = QStringLiteral("keyring");

Notice keyringNotice(QString title, QString text, bool ended = false)
{
    return {
        .cause = keyringCause, .text = std::move(text), .ended = ended, .title = std::move(title)};
}

} // namespace

// The order of the tests matters: `mqtt` is read once it is known to be there. The variable counts
// by its presence, not by its value, so one set to nothing still keeps the keyring from being
// asked.
bool wantsKeyringPassword(const CommandLine &line)
{
    // A password goes to the broker only with a user name: without one, nothing to ask for.
    return line.mqtt && !line.mqtt->user.isEmpty() && line.mqtt->password.isEmpty() &&
           !line.environment.contains(QStringLiteral("RICEVITORE_MQTT_PASSWORD"));
}

// `arrived` runs for a password that is not empty; a keyring that fails or holds none leads to a
// notice alone, and the broker connection stays as it is.
void askKeyringForPassword(const CommandLine &line, QObject *context, const NoticeReporter &notice,
                           std::function<void(const QString &password)> arrived)
{
    if (!wantsKeyringPassword(line))
        return;
    // A keyring that keeps its answer (a prompt open, a bus name nobody serves) is told once
    // the operator would wonder, and waited for all the same.
    auto *patience = new QTimer(context);
    patience->setSingleShot(true);
    QObject::connect(patience, &QTimer::timeout, context, [notice] {
        notice(keyringNotice(
            QStringLiteral("Password del broker in attesa del portachiavi"),
            QStringLiteral("Il portachiavi non ha ancora dato la password del broker: il "
                           "collegamento al broker procede senza. Se il portachiavi chiede "
                           "di essere sbloccato, rispondere alla sua richiesta: la password "
                           "arriverà da sola.")));
    });
    patience->start(keyringPatienceMilliseconds);
    // The timer belongs to `context` and may be destroyed with it before the answer comes; the
    // pointer is then null and deleting it does nothing.
    const QPointer<QTimer> waiting = patience;
    readBrokerPassword(
        line.station, context,
        [notice, arrived = std::move(arrived), waiting](const KeyringAnswer &answer) {
            // Stops the timer as well, so the notice about waiting cannot follow the answer.
            delete waiting.data();
            if (!answer.available) {
                notice(keyringNotice(
                    QStringLiteral("Password del broker non disponibile"),
                    QStringLiteral("Il portachiavi non ha dato la password del broker (%1): "
                                   "il collegamento al broker procede senza. Sbloccare il "
                                   "portachiavi, riaprire \u00abImpostazioni…\u00bb e "
                                   "premere OK, oppure dare la password con la variabile "
                                   "RICEVITORE_MQTT_PASSWORD.")
                        .arg(answer.error)));
                return;
            }
            notice(keyringNotice(
                QStringLiteral("Password del broker dal portachiavi"),
                answer.password.isEmpty()
                    ? QStringLiteral("Il portachiavi ha risposto: non conserva una password "
                                     "del broker per questa stazione.")
                    : QStringLiteral("Il portachiavi ha dato la password del broker: il "
                                     "collegamento al broker riparte con essa."),
                true));
            if (!answer.password.isEmpty())
                arrived(answer.password);
        });
}

// The list is never empty. Where the platform has no key for preferences it holds Ctrl+comma
// alone, where the platform's key is that same one it is listed once, and otherwise both are
// there, the platform's first.
QList<QKeySequence> settingsShortcuts()
{
    QList<QKeySequence> keys;
    const QKeySequence platform(QKeySequence::Preferences);
    const QKeySequence comma(Qt::CTRL | Qt::Key_Comma);
    if (!platform.isEmpty())
        keys << platform;
    if (platform != comma)
        keys << comma;
    return keys;
}

void addWindowCommand(Form1 &window, const QString &text, const QString &name,
                      const QList<QKeySequence> &shortcuts, const std::function<void()> &run)
{
    auto *action = new QAction(text, &window);
    action->setObjectName(name);
    action->setShortcuts(shortcuts);
    // Shown in the menu, and working while the menu is closed.
    action->setShortcutVisibleInContextMenu(true);
    action->setShortcutContext(Qt::WindowShortcut);
    // Being the action's parent is not enough: the shortcut works, and `window.actions()` lists
    // the command for the background menu, because the action is added to the window.
    window.addAction(action);
    QObject::connect(action, &QAction::triggered, &window, [run] { run(); });
}

void addSettingsEntryPoints(Form1 &window, const std::function<void()> &open)
{
    addWindowCommand(window, QStringLiteral("Impostazioni…"), QStringLiteral("settingsAction"),
                     settingsShortcuts(), open);

    // The window's background and its labels: a label's right click falls through to the
    // window, while the text fields answer with their own menu.
    window.setContextMenuPolicy(Qt::CustomContextMenu);
    // Every command the window holds, in the order they were added: "Impostazioni…" first.
    QObject::connect(&window, &QWidget::customContextMenuRequested, &window,
                     [&window](const QPoint &at) {
                         // The actions belong to the window, so the menu can go at the end of each
                         // click without taking them along.
                         QMenu menu(&window);
                         menu.setObjectName(QStringLiteral("backgroundMenu"));
                         menu.addActions(window.actions());
                         menu.exec(window.mapToGlobal(at));
                     });
}

// What one dialog has come to. Callbacks hold it through a shared pointer, so it outlives the
// dialog while a keyring answer is still awaited.
struct SettingsFlow::Taking {
    // The keyring's answer for `station`, once it came.
    QString station;
    // Empty until the keyring answers, which differs from an answer that says it is not available.
    std::optional<KeyringAnswer> kept;
    // What OK took, and why it was not taken, if it was not.
    SettingsValues chosen;
    QString refused;
    // The settings written, to be put in effect.
    std::optional<CommandLine> written;
    bool applied = false;
    // The keyring is asked to keep the password, the dialog waiting.
    bool waiting = false;
    // "Annulla" ended the wait; the keyring's answer, if any comes, is a notice.
    bool cancelled = false;
    std::optional<KeyringAnswer> stored;
};

// `ending` and `apply` are called without a test and must hold a function; `notice` may be empty,
// and the keyring's later news is then not told.
SettingsFlow::SettingsFlow(const CommandLine &line, Form1 &window, std::function<bool()> ending,
                           std::function<void(const CommandLine &)> apply, NoticeReporter notice)
    : line_(line), window_(window), ending_(std::move(ending)), apply_(std::move(apply)),
      notice_(std::move(notice))
{
}

SettingsFlow::~SettingsFlow() = default;

QString SettingsFlow::waitingForPasswordText()
{
    return QStringLiteral("In attesa del portachiavi…");
}

QString SettingsFlow::waitingToStoreText()
{
    return QStringLiteral("Impostazioni salvate. In attesa del portachiavi per conservare la "
                          "password del broker… Se il portachiavi ha aperto una sua finestra, "
                          "rispondere lì; con \u00abAnnulla\u00bb non si attende più.");
}

SettingsDialog *SettingsFlow::makeDialog(const SettingsValues &values,
                                         const std::shared_ptr<Taking> &taking)
{
    auto *dialog = new SettingsDialog(values, serialPorts(), &window_);
    dialog->showDefaults({devicePathForPort(1, line_.environment, hostPlatform),
                          devicePathForPort(2, line_.environment, hostPlatform),
                          stationName(std::nullopt), defaultStoreDir(line_.environment)});
    // The password is the keyring's, never the file's: the field waits for it.
    taking->station = line_.station;
    dialog->setPasswordUnavailable(waitingForPasswordText());
    readBrokerPassword(line_.station, dialog, [dialog, taking](const KeyringAnswer &kept) {
        taking->kept = kept;
        if (kept.available)
            dialog->setPasswordAvailable(kept.password);
        else
            dialog->setPasswordUnavailable(noKeyringText());
    });
    dialog->setTaker([this, dialog, taking] { return take(dialog, taking); });
    // Connected before `open` adds its own handler: Qt calls them in the order of connection, so a
    // cancelled wait is applied before `tell` reads the result.
    QObject::connect(dialog, &QDialog::finished, &context_, [this, taking] { closed(taking); });
    return dialog;
}

// Returns true when the matter is settled at once, refused or applied, and false when the keyring
// is still to answer: the dialog then stays, and the answer closes it.
bool SettingsFlow::take(SettingsDialog *dialog, const std::shared_ptr<Taking> &taking)
{
    Taking &t = *taking;
    t.chosen = dialog->values();
    CommandLine next = withDialogValues(line_, t.chosen);
    // Either step may refuse, and the file is written once the values have been accepted. An empty
    // text means that it was written.
    t.refused = next.action == CommandLine::Action::Refused
                    ? next.text.section(u'\n', 0, 0)
                    : writeDialogValues(line_.settingsFile, t.chosen);
    if (!t.refused.isEmpty())
        return true;
    // The password of the dialog, where the keyring gave the field; otherwise the one in use.
    const bool keyring = t.kept && t.kept->available;
    // A password that came by another way is left alone. Without the keyring's field the one in
    // use is carried over for the same station; under a new station name it stays empty, since it
    // was another station's.
    if (wantsKeyringPassword(next)) {
        if (keyring)
            next.mqtt->password = t.chosen.password;
        else if (next.station == t.station && line_.mqtt)
            next.mqtt->password = line_.mqtt->password;
    }
    t.written = next;
    // Passwords are kept by station. With "a" kept for S1, leaving both as they are stores
    // nothing; changing "a" to "b", or clearing it, asks the keyring; so does renaming S1 to S2
    // with "a" unchanged. An empty password under a new name does not.
    const bool store = keyring && (t.chosen.password != t.kept->password ||
                                   (next.station != t.station && !t.chosen.password.isEmpty()));
    if (!store) {
        applyTaken(t);
        return true;
    }
    // Set before the request, since the answer and `closed` both look at it. Whichever comes first
    // clears it, so the settings are applied once.
    t.waiting = true;
    dialog->showWaiting(waitingToStoreText());
    const QPointer<SettingsDialog> shown = dialog;
    // The context is the flow's and not the dialog's, so that an answer after "Annulla" can still
    // be told.
    storeBrokerPassword(
        next.station, t.chosen.password, &context_,
        [this, taking, shown](const KeyringAnswer &stored) {
            taking->stored = stored;
            if (taking->waiting) {
                taking->waiting = false;
                // Applied even if the keyring refused the password, which then lasts for this run.
                // This comes before `done`, whose `finished` handlers read `applied` and `stored`.
                applyTaken(*taking);
                if (shown)
                    shown->done(QDialog::Accepted);
                return;
            }
            if (!taking->cancelled || !notice_)
                return;
            if (stored.error.isEmpty())
                notice_(keyringNotice(
                    QStringLiteral("Password del broker conservata"),
                    QStringLiteral("Il portachiavi ha poi conservato la password del broker."),
                    true));
            else
                notice_(keyringNotice(
                    QStringLiteral("Password del broker non conservata"),
                    QStringLiteral("Il portachiavi non ha conservato la password del broker "
                                   "(%1): vale fino alla chiusura del programma. Per "
                                   "conservarla, riaprire \u00abImpostazioni…\u00bb e "
                                   "scriverla di nuovo.")
                        .arg(stored.error)));
        });
    return false;
}

void SettingsFlow::closed(const std::shared_ptr<Taking> &taking)
{
    // Nothing is pending when OK was already settled, when the answer itself closed the dialog, or
    // when the operator cancelled before OK.
    if (!taking->waiting)
        return;
    // "Annulla" while the keyring is asked: what was written goes in effect without waiting.
    taking->waiting = false;
    taking->cancelled = true;
    applyTaken(*taking);
    if (taking->applied && notice_)
        notice_(keyringNotice(
            QStringLiteral("Password del broker non conservata"),
            QStringLiteral("Le impostazioni sono salvate e in uso, ma la password del broker "
                           "non è conservata nel portachiavi: l'attesa è stata annullata. "
                           "La password vale fino alla chiusura del programma.")));
}

// Without written settings, or once the program is ending, nothing is put in effect and `applied`
// stays false; the file, if written, keeps the new values.
void SettingsFlow::applyTaken(Taking &taking)
{
    if (!taking.written || ending_())
        return;
    apply_(*taking.written);
    taking.applied = true;
}

// Speaks of a refusal, or of a password the keyring did not keep while the dialog waited. Success
// is silent, and a cancelled wait is left to the notices.
void SettingsFlow::tell(const Taking &taking)
{
    QString text;
    if (!taking.refused.isEmpty())
        text = QStringLiteral("Le impostazioni non sono state salvate: %1").arg(taking.refused);
    else if (taking.applied && taking.stored && !taking.stored->error.isEmpty() &&
             !taking.cancelled)
        text = QStringLiteral("Le impostazioni sono state salvate e sono in uso, ma il "
                              "portachiavi non ha conservato la password del broker (%1): vale "
                              "fino alla chiusura del programma.")
                   .arg(taking.stored->error);
    if (!text.isEmpty())
        QMessageBox::warning(&window_, QStringLiteral("Ricevitore - impostazioni"), text);
}

void SettingsFlow::open(const SettingsValues &values)
{
    // A dialog already open comes to the front with what is being typed in it; `values` is
    // ignored.
    if (open_) {
        open_->raise();
        open_->activateWindow();
        return;
    }
    auto taking = std::make_shared<Taking>();
    SettingsDialog *dialog = makeDialog(values, taking);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    open_ = dialog;
    QObject::connect(dialog, &QDialog::finished, &window_, [this, taking] {
        tell(*taking);
        // The call is queued because the old dialog still exists while it reports its end: called
        // directly, `open` would find it in `open_` and just raise it.
        if (!taking->refused.isEmpty())
            // Back to the dialog, with what the operator wrote.
            QMetaObject::invokeMethod(
                &window_, [this, chosen = taking->chosen] { open(chosen); }, Qt::QueuedConnection);
    });
    dialog->show();
}

void SettingsFlow::openStored()
{
    open(dialogValues(line_));
}

// Blocks until the settings are in effect (true), or the operator gives up or the program ends
// (false). A refusal goes round again.
bool SettingsFlow::mend(int failedPort)
{
    SettingsValues values = dialogValues(line_);
    for (;;) {
        // A fresh record each round, so that an earlier refusal does not count against the next
        // try.
        auto taking = std::make_shared<Taking>();
        const std::unique_ptr<SettingsDialog> dialog(makeDialog(values, taking));
        dialog->focusPortDevice(failedPort);
        (void)dialog->exec();
        // The program may have ended while `exec` ran its event loop; no message box may hold it
        // up then.
        if (ending_())
            return false;
        tell(*taking);
        if (taking->applied)
            return true;
        // Neither applied nor refused: the operator closed the dialog without OK.
        if (taking->refused.isEmpty())
            return false;
        values = taking->chosen;
    }
}
