#include "app/settings_commands.h"

#include "settings/password_store.h"
#include "window/form1.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QShortcut>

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
