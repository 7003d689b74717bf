#include "settings/settings_file.h"

#include "trend/trend_ring.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

const QString relativePath = QStringLiteral("ricevitore/ricevitore.conf");

template <typename T> void overlayOne(std::optional<T> &value, const std::optional<T> &over)
{
    if (over)
        value = over;
}

} // namespace

void StoredSettings::overlay(const StoredSettings &over)
{
    overlayOne(com1, over.com1);
    overlayOne(com2, over.com2);
    overlayOne(record, over.record);
    overlayOne(mqtt, over.mqtt);
    overlayOne(mqttTopic, over.mqttTopic);
    overlayOne(station, over.station);
    overlayOne(mqttCa, over.mqttCa);
    overlayOne(mqttStore, over.mqttStore);
    overlayOne(mqttDiscovery, over.mqttDiscovery);
    overlayOne(reconnect, over.reconnect);
    overlayOne(alarmNotifications, over.alarmNotifications);
    overlayOne(port, over.port);
    overlayOne(trendOpen, over.trendOpen);
    overlayOne(trendSpan, over.trendSpan);
    overlayOne(trendGeometry, over.trendGeometry);
    for (auto it = over.origin.cbegin(); it != over.origin.cend(); ++it)
        origin.insert(it.key(), it.value());
}

QString xdgBase(const QProcessEnvironment &environment, const QString &variable,
                const QString &underHome)
{
    QString base = environment.value(variable);
    if (!base.isEmpty() && !QDir::isRelativePath(base))
        return base;
    return environment.value(QStringLiteral("HOME"), QDir::homePath()) + u'/' + underHome;
}

QString writeSettingsFile(const QString &path, const std::function<void(QSettings &)> &write)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("impossibile creare la cartella di %1").arg(path);
    // QSettings writes a file of its own beside it and renames it over the old one: a crash
    // leaves the old settings or the new, never half of them.
    QSettings file(path, QSettings::IniFormat);
    write(file);
    file.sync();
    if (file.status() != QSettings::NoError)
        return QStringLiteral("impossibile scrivere il file delle impostazioni %1").arg(path);
    return {};
}

SettingsFiles settingsFiles(const QProcessEnvironment &environment, const QString &configOption)
{
    SettingsFiles files;
    if (!configOption.isEmpty()) {
        files.user = configOption;
    } else {
        files.user =
            xdgBase(environment, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config")) +
            u'/' + relativePath;
    }
    QString dirs = environment.value(QStringLiteral("XDG_CONFIG_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isRelativePath(dir))
            continue;
        files.site = dir + u'/' + relativePath;
        if (QFileInfo::exists(files.site))
            break;
    }
    return files;
}

QString settingsSource(const QString &path, const QString &key)
{
    return QStringLiteral("file %1, chiave %2").arg(path, key);
}

QString readSettingsFile(const QString &path, StoredSettings &into)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("il file delle impostazioni %1 non si può leggere").arg(path);
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return QStringLiteral("il file delle impostazioni %1 non è un file INI valido").arg(path);

    StoredSettings read;
    // A truth value as the file may hold it, or nothing for anything else.
    auto truth = [](const QString &value) -> std::optional<bool> {
        if (value == u"true" || value == u"1")
            return true;
        if (value == u"false" || value == u"0")
            return false;
        return std::nullopt;
    };
    auto text = [&](const char *key, std::optional<QString> &value) {
        const QString name = QString::fromLatin1(key);
        if (file.contains(name)) {
            value = file.value(name).toString();
            read.origin.insert(name, path);
        }
    };
    text("com1", read.com1);
    text("com2", read.com2);
    text("record", read.record);
    text("mqtt", read.mqtt);
    text("mqtt-topic", read.mqttTopic);
    text("station", read.station);
    text("mqtt-ca", read.mqttCa);
    text("mqtt-store", read.mqttStore);
    text("mqtt-discovery", read.mqttDiscovery);
    auto flag = [&](const char *key, std::optional<bool> &into) -> QString {
        const QString name = QString::fromLatin1(key);
        if (!file.contains(name))
            return {};
        const QString value = file.value(name).toString().trimmed();
        read.origin.insert(name, path);
        into = truth(value);
        if (!into)
            return QStringLiteral("%1: \"%2\" non è true né false")
                .arg(settingsSource(path, name), value);
        return {};
    };
    if (QString why = flag("reconnect", read.reconnect); !why.isEmpty())
        return why;
    if (QString why = flag("alarm-notifications", read.alarmNotifications); !why.isEmpty())
        return why;
    if (file.contains(QStringLiteral("port"))) {
        const QString value = file.value(QStringLiteral("port")).toString().trimmed();
        read.origin.insert(QStringLiteral("port"), path);
        if (value == u"1" || value == u"2")
            read.port = value.toInt();
        else
            return QStringLiteral("%1: la porta \"%2\" non è 1 né 2")
                .arg(settingsSource(path, QStringLiteral("port")), value);
    }
    if (QString why = flag("trend-open", read.trendOpen); !why.isEmpty())
        return why;
    if (file.contains(QStringLiteral("trend-span"))) {
        const QString value = file.value(QStringLiteral("trend-span")).toString().trimmed();
        read.origin.insert(QStringLiteral("trend-span"), path);
        bool ok = false;
        const int seconds = value.toInt(&ok);
        if (!ok || std::find(trendSpans.begin(), trendSpans.end(), seconds) == trendSpans.end())
            return QStringLiteral("%1: il periodo \"%2\" non è 600, 3600, 28800 né 86400 "
                                  "secondi")
                .arg(settingsSource(path, QStringLiteral("trend-span")), value);
        read.trendSpan = seconds;
    }
    // The window's own record of its place: one it cannot use puts it beside the main window.
    if (file.contains(QStringLiteral("trend-geometry"))) {
        read.trendGeometry = file.value(QStringLiteral("trend-geometry")).toByteArray();
        read.origin.insert(QStringLiteral("trend-geometry"), path);
    }
    into.overlay(read);
    return {};
}

QString readSettings(const SettingsFiles &files, StoredSettings &into)
{
    if (!files.site.isEmpty())
        if (QString why = readSettingsFile(files.site, into); !why.isEmpty())
            return why;
    return readSettingsFile(files.user, into);
}

QString storeTrendState(const QString &userFile, const TrendState &state)
{
    return writeSettingsFile(userFile, [&state](QSettings &file) {
        file.setValue(QStringLiteral("trend-open"),
                      state.open ? QStringLiteral("true") : QStringLiteral("false"));
        file.setValue(QStringLiteral("trend-span"), state.span);
        if (!state.geometry.isEmpty())
            file.setValue(QStringLiteral("trend-geometry"), state.geometry);
    });
}

QString storeSelectedPort(const QString &userFile, int port)
{
    return writeSettingsFile(
        userFile, [port](QSettings &file) { file.setValue(QStringLiteral("port"), port); });
}
