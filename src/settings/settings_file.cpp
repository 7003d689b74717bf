#include "settings/settings_file.h"

#include "settings/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

namespace {

const QString relativePath = QStringLiteral("ricevitore/ricevitore.conf");

// A settings file's lines, and where each key is, once it is known to be ours.
struct SettingsLines {
    QList<QByteArray> lines;          // without their '\n'; a line's '\r' stays
    bool endsWithNewline = true;      // an empty file is taken as ending with one
    QHash<QByteArray, qsizetype> key; // the line of each key
    QString refusal;                  // why the file is not ours; empty when it is
};

SettingsLines scanLines(const QString &path, const QByteArray &content)
{
    SettingsLines file;
    file.lines = content.split('\n');
    // split() gives one empty piece after a last '\n', and one for an empty file.
    file.endsWithNewline = content.isEmpty() || content.endsWith('\n');
    if (file.endsWithNewline)
        file.lines.removeLast();
    auto refuse = [&](qsizetype index, const QString &what) {
        file.refusal = QStringLiteral("il file %1 non è un file delle impostazioni del programma "
                                      "(riga %2: %3): non viene né letto né scritto")
                           .arg(path)
                           .arg(index + 1)
                           .arg(what);
        return file;
    };
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        QByteArray body = file.lines.at(i);
        if (body.endsWith('\r'))
            body.chop(1);
        const QByteArray text = body.trimmed();
        // QSettings joins a line that ends in a backslash to the next: what it would read
        // is not the line written here.
        qsizetype backslashes = 0;
        while (backslashes < body.size() && body.at(body.size() - 1 - backslashes) == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            return refuse(i, QStringLiteral("una riga che continua nella successiva"));
        if (text.isEmpty() || text.startsWith(';') || text.startsWith('#'))
            continue;
        if (text.startsWith('[')) {
            if (text != "[General]")
                return refuse(i, QStringLiteral("la sezione %1").arg(QString::fromUtf8(text)));
            continue;
        }
        const qsizetype equals = body.indexOf('=');
        if (equals < 0)
            return refuse(i, QStringLiteral("una riga senza \"=\""));
        const QByteArray key = body.left(equals).trimmed();
        if (!findSettingKey(QString::fromUtf8(key)))
            return refuse(
                i, QStringLiteral("la chiave sconosciuta \"%1\"").arg(QString::fromUtf8(key)));
        if (file.key.contains(key))
            return refuse(
                i,
                QStringLiteral("la chiave \"%1\" una seconda volta").arg(QString::fromUtf8(key)));
        file.key.insert(key, i);
    }
    return file;
}

QString unreadable(const QString &path)
{
    return QStringLiteral("il file delle impostazioni %1 non si può leggere").arg(path);
}

} // namespace

QString xdgBase(const QProcessEnvironment &environment, const QString &variable,
                const QString &underHome)
{
    QString base = environment.value(variable);
    if (!base.isEmpty() && !QDir::isRelativePath(base))
        return base;
    return environment.value(QStringLiteral("HOME"), QDir::homePath()) + u'/' + underHome;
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

QString foreignSettingsLine(const QString &path, const QByteArray &content)
{
    return scanLines(path, content).refusal;
}

QString readSettingsFile(const QString &path, SettingsValues &into)
{
    const QFileInfo info(path);
    // A link that leads nowhere is no file of ours to read, nor to write later.
    if (info.isSymLink() && !info.exists())
        return unreadable(path);
    if (!info.exists())
        return {};
    QFile raw(path);
    if (!info.isFile() || !raw.open(QIODevice::ReadOnly))
        return unreadable(path);
    const SettingsLines file = scanLines(path, raw.readAll());
    if (!file.refusal.isEmpty())
        return file.refusal;

    // Read here, as QSettings would read it: its cache of a file would miss a rewrite of the
    // same size within the same millisecond (port=1, then port=2).
    SettingsValues read;
    for (const SettingKey &key : settingKeys) {
        const QString name(key.name);
        const auto at = file.key.constFind(QByteArray(key.name.data(), key.name.size()));
        if (at == file.key.cend())
            continue;
        QByteArray line = file.lines.at(at.value());
        if (line.endsWith('\r'))
            line.chop(1);
        read.origin.insert(name, path);
        const QVariant value = iniValue(QByteArrayView(line).sliced(line.indexOf('=') + 1));
        if (const QString why = takeSetting(key, value, read); !why.isEmpty())
            return QStringLiteral("%1: %2").arg(settingsSource(path, name), why);
    }
    overlaySettings(into, read);
    return {};
}

QString readSettings(const SettingsFiles &files, SettingsValues &into)
{
    if (!files.site.isEmpty())
        if (QString why = readSettingsFile(files.site, into); !why.isEmpty())
            return why;
    return readSettingsFile(files.user, into);
}

QString writeSettingsFile(const QString &path, const SettingsValues &values,
                          const QList<QLatin1StringView> &keys)
{
    const QFileInfo info(path);
    QString target = path;
    QByteArray content;
    if (info.isSymLink()) {
        // The operator's link to a file of theirs: that file is written, the link stays.
        target = info.canonicalFilePath();
        if (target.isEmpty() || !QFileInfo(target).isFile())
            return QStringLiteral("%1 è un collegamento a %2, che non è un file delle "
                                  "impostazioni: non viene scritto")
                .arg(path, info.symLinkTarget());
    }
    if (info.exists()) {
        if (!info.isFile())
            return QStringLiteral("il file delle impostazioni %1 non è un file normale: non "
                                  "viene scritto")
                .arg(path);
        QFile raw(target);
        if (!raw.open(QIODevice::ReadOnly))
            return unreadable(path);
        content = raw.readAll();
    } else {
        if (!QDir().mkpath(info.absolutePath()))
            return QStringLiteral("impossibile creare la cartella di %1").arg(path);
        // As QSettings begins a file of its own.
        content = "[General]\n";
    }
    SettingsLines file = scanLines(path, content);
    if (!file.refusal.isEmpty())
        return file.refusal;

    QList<QByteArray> appended;
    QList<qsizetype> removed;
    for (QLatin1StringView name : keys) {
        const SettingKey *key = findSettingKey(QString(name));
        if (!key)
            continue;
        const QByteArray keyName = QByteArray(name.data(), name.size());
        const std::optional<QByteArray> text = settingFileText(*key, values);
        const auto at = file.key.constFind(keyName);
        if (at == file.key.cend()) {
            if (text)
                appended << keyName + '=' + *text;
            continue;
        }
        if (!text) {
            removed << at.value();
            continue;
        }
        QByteArray &line = file.lines[at.value()];
        line = keyName + '=' + *text + (line.endsWith('\r') ? "\r" : "");
    }
    QByteArray out;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        if (removed.contains(i))
            continue;
        out += file.lines.at(i);
        if (i + 1 < file.lines.size() || file.endsWithNewline)
            out += '\n';
    }
    if (!appended.isEmpty()) {
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += '\n';
        for (const QByteArray &line : appended)
            out += line + '\n';
    }
    if (info.exists() && out == content)
        return {};

    // Beside the file and renamed over it: a crash leaves the old settings or the new, never
    // half of them; the file keeps its permissions.
    QSaveFile save(target);
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit())
        return QStringLiteral("impossibile scrivere il file delle impostazioni %1").arg(path);
    return {};
}

QString storeTrendState(const QString &userFile, const TrendState &state)
{
    SettingsValues values;
    values.trendOpen = state.open;
    values.trendSpan = state.span;
    QList<QLatin1StringView> keys{QLatin1StringView("trend-open"), QLatin1StringView("trend-span")};
    // No place yet: the one kept stays.
    if (!state.geometry.isEmpty()) {
        values.trendGeometry = state.geometry;
        keys << QLatin1StringView("trend-geometry");
    }
    return writeSettingsFile(userFile, values, keys);
}

QString storeAnnouncedDiscovery(const QString &userFile, const AnnouncedDiscovery &announced)
{
    SettingsValues values;
    if (!announced.prefix.isEmpty()) {
        values.mqttAnnouncedStation = announced.station;
        values.mqttAnnouncedPrefix = announced.prefix;
    }
    return writeSettingsFile(
        userFile, values,
        {QLatin1StringView("mqtt-announced-station"), QLatin1StringView("mqtt-announced-prefix")});
}

QString storeSelectedPort(const QString &userFile, int port)
{
    SettingsValues values;
    values.port = port;
    return writeSettingsFile(userFile, values, {QLatin1StringView("port")});
}
