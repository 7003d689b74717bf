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

#include <memory>
#include <utility>

void takePasswordFromKeyring(CommandLine &line)
{
    // A password goes to the broker only with a user name: without one, nothing to ask for.
    if (!line.mqtt || line.mqtt->user.isEmpty() || !line.mqtt->password.isEmpty() ||
        line.environment.contains(QStringLiteral("RICEVITORE_MQTT_PASSWORD")))
        return;
    line.mqtt->password = readBrokerPassword(line.station).password;
}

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
                         QMenu menu(&window);
                         menu.setObjectName(QStringLiteral("backgroundMenu"));
                         menu.addActions(window.actions());
                         menu.exec(window.mapToGlobal(at));
                     });
}

SettingsFlow::SettingsFlow(const CommandLine &line, Form1 &window, std::function<bool()> ending,
                           std::function<void(const CommandLine &)> apply)
    : line_(line), window_(window), ending_(std::move(ending)), apply_(std::move(apply))
{
}

SettingsDialog *SettingsFlow::makeDialog(const SettingsValues &values, KeyringAnswer &kept)
{
    // The password is the keyring's, never the file's.
    SettingsValues shown = values;
    kept = readBrokerPassword(line_.station);
    if (ending_())
        return nullptr;
    if (shown.password.isEmpty())
        shown.password = kept.password;
    auto *dialog = new SettingsDialog(shown, serialPorts(), &window_);
    dialog->showDefaults({devicePathForPort(1, line_.environment, hostPlatform),
                          devicePathForPort(2, line_.environment, hostPlatform),
                          stationName(std::nullopt), defaultStoreDir(line_.environment)});
    if (!kept.available)
        dialog->setPasswordUnavailable(noKeyringText());
    return dialog;
}

QString SettingsFlow::take(const SettingsValues &chosen, const KeyringAnswer &kept)
{
    CommandLine next = withDialogValues(line_, chosen);
    QString why = next.action == CommandLine::Action::Refused
                      ? next.text.section(u'\n', 0, 0)
                      : writeDialogValues(line_.settingsFile, chosen);
    if (why.isEmpty() && kept.available && chosen.password != kept.password)
        if (const KeyringAnswer stored = storeBrokerPassword(next.station, chosen.password);
            !stored.error.isEmpty())
            why = QStringLiteral("il portachiavi non ha conservato la password (%1)")
                      .arg(stored.error);
    if (!why.isEmpty()) {
        QMessageBox::warning(&window_, QStringLiteral("Ricevitore - impostazioni"),
                             QStringLiteral("Le impostazioni non sono state salvate: %1").arg(why));
        return why;
    }
    takePasswordFromKeyring(next);
    apply_(next);
    return {};
}

void SettingsFlow::open(const SettingsValues &values)
{
    if (open_) {
        open_->raise();
        open_->activateWindow();
        return;
    }
    KeyringAnswer kept;
    SettingsDialog *dialog = makeDialog(values, kept);
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    open_ = dialog;
    QObject::connect(dialog, &QDialog::accepted, &window_, [this, dialog, kept] {
        const SettingsValues chosen = dialog->values();
        if (!take(chosen, kept).isEmpty())
            // Back to the dialog, with what the operator wrote.
            QMetaObject::invokeMethod(
                &window_, [this, chosen] { open(chosen); }, Qt::QueuedConnection);
    });
    dialog->show();
}

void SettingsFlow::openStored()
{
    open(dialogValues(line_));
}

bool SettingsFlow::mend(int failedPort)
{
    SettingsValues values = dialogValues(line_);
    for (;;) {
        KeyringAnswer kept;
        std::unique_ptr<SettingsDialog> dialog(makeDialog(values, kept));
        if (dialog)
            dialog->focusPortDevice(failedPort);
        if (!dialog || dialog->exec() != QDialog::Accepted || ending_())
            return false;
        values = dialog->values();
        if (take(values, kept).isEmpty())
            return true;
    }
}
