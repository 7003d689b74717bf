#include "app/settings_commands.h"

#include "settings/password_store.h"
#include "settings/settings_file.h"
#include "serial/port_list.h"
#include "window/form1.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QShortcut>
#include <QSysInfo>

SettingsValues storedValues(const CommandLine &line)
{
    StoredSettings stored;
    // A file that cannot be read was refused at the start; what can be read is shown.
    (void)readSettings({line.settingsFile, line.siteSettingsFile}, stored);
    SettingsValues values;
    values.com1 = stored.com1.value_or(QString());
    values.com2 = stored.com2.value_or(QString());
    values.record = stored.record.value_or(QString());
    values.mqtt = stored.mqtt.value_or(QString());
    values.mqttTopic = stored.mqttTopic.value_or(QString());
    values.station = stored.station.value_or(QString());
    values.mqttCa = stored.mqttCa.value_or(QString());
    values.mqttStore = stored.mqttStore.value_or(QString());
    values.reconnect = stored.reconnect.value_or(false);
    values.alarmNotifications = stored.alarmNotifications.value_or(true);
    return values;
}

QString writeValues(const QString &userFile, const SettingsValues &values)
{
    return writeSettingsFile(userFile, [&values](QSettings &file) {
        auto text = [&file](const char *key, const QString &value) {
            if (value.isEmpty())
                file.remove(QString::fromLatin1(key));
            else
                file.setValue(QString::fromLatin1(key), value);
        };
        text("com1", values.com1);
        text("com2", values.com2);
        text("record", values.record);
        file.setValue(QStringLiteral("mqtt"), values.mqtt);
        text("mqtt-topic", values.mqttTopic);
        text("station", values.station);
        text("mqtt-ca", values.mqttCa);
        text("mqtt-store", values.mqttStore);
        file.setValue(QStringLiteral("reconnect"),
                      values.reconnect ? QStringLiteral("true") : QStringLiteral("false"));
        file.setValue(QStringLiteral("alarm-notifications"), values.alarmNotifications
                                                                 ? QStringLiteral("true")
                                                                 : QStringLiteral("false"));
    });
}

void takePasswordFromKeyring(CommandLine &line)
{
    // A password goes to the broker only with a user name: without one, nothing to ask for.
    if (!line.mqtt || line.mqtt->user.isEmpty() || !line.mqtt->password.isEmpty() ||
        line.environment.contains(QStringLiteral("RICEVITORE_MQTT_PASSWORD")))
        return;
    line.mqtt->password = readBrokerPassword(line.mqtt->station).password;
}

QString passwordStation(const CommandLine &line, const SettingsValues &values)
{
    if (line.mqtt)
        return line.mqtt->station;
    return values.station.isEmpty() ? QSysInfo::machineHostName() : values.station;
}

QList<DeviceChoice> deviceChoices(const QString &byIdFolder)
{
    QList<DeviceChoice> choices;
    for (const PortEntry &port : serialPortEntries(byIdFolder))
        choices.append({port.device, port.description});
    return choices;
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
