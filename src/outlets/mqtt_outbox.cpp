#include "outlets/mqtt_outbox.h"

#include "outlets/file_identity.h"

#include "outlets/mqtt_settings.h"
#include "outlets/system_reason.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SQLite's primary result codes that have a reason of their own for the operator.
constexpr int sqliteBusy = 5;
constexpr int sqliteLocked = 6;
constexpr int sqliteReadOnly = 8;
constexpr int sqliteIoError = 10;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteFull = 13;
constexpr int sqliteCantOpen = 14;
constexpr int sqliteNotADatabase = 26;

// Makes `path` and the folders above it; returns 0 or the system's error.
int makeFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    for (qsizetype slash = 1; slash <= native.size(); ++slash) {
        if (slash < native.size() && native.at(slash) != '/')
            continue;
        const QByteArray part = native.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// SQLite's result code behind `error`. The driver leaves it out of a failed commit, which then
// has only SQLite's own fixed text for it.
int sqliteCode(const QSqlError &error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    if (number)
        return code & 0xff;
    static const std::pair<const char *, int> texts[] = {
        {"database or disk is full", sqliteFull},
        {"attempt to write a readonly database", sqliteReadOnly},
        {"disk I/O error", sqliteIoError},
        {"database disk image is malformed", sqliteCorrupt},
        {"file is not a database", sqliteNotADatabase},
        {"database is locked", sqliteBusy},
        {"unable to open database file", sqliteCantOpen},
    };
    for (const auto &[text, value] : texts)
        if (error.databaseText().contains(QLatin1String(text)))
            return value;
    return 0;
}

QString reasonOf(const QSqlError &error, const QString &path)
{
    const int code = sqliteCode(error);
    switch (code) {
    case sqliteFull:
        return systemReason(ENOSPC);
    case sqliteReadOnly:
        return systemReason(EROFS);
    case sqliteIoError:
        return systemReason(EIO);
    case sqliteBusy:
    case sqliteLocked:
        return systemReason(EBUSY);
    case sqliteCorrupt:
    case sqliteNotADatabase:
        return QStringLiteral("il file è danneggiato o non è un archivio dei messaggi");
    case sqliteCantOpen: {
        // SQLite does not say why; the system does.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return systemReason(errno);
        ::close(fd);
        break;
    }
    default:
        break;
    }
    return error.text().isEmpty() ? QStringLiteral("errore sconosciuto") : error.text();
}

} // namespace

MqttOutbox::MqttOutbox()
    // A run's ids start above any earlier run's, even where the file could not be read at the
    // start: ids go up by one a frame, far less than a thousand a millisecond, so the next run
    // starts above the last id of this one.
    : nextId_(QDateTime::currentMSecsSinceEpoch() * 1000)
{
    static std::atomic<int> count{0};
    connection_ = QStringLiteral("ricevitore-outbox-%1").arg(++count);
}

MqttOutbox::~MqttOutbox()
{
    closeDatabase();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

namespace {

QString digestOf(const QString &station)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The name an earlier version gave the station's file: ASCII letters, digits, "-" and "_" of
// the first 64 characters, every other one "_", then a digest of the whole name.
QString formerFileNameFor(const QString &station)
{
    QString readable;
    for (QChar c : station.left(64))
        readable += c.isLetterOrNumber() && c.unicode() < 128 ? c
                    : c == u'-' || c == u'_'                  ? c
                                                              : u'_';
    return QStringLiteral("outbox-%1-%2.sqlite").arg(readable, digestOf(station));
}

// A file name's limit is 255 bytes on every file system we meet; the id of a long station is
// cut and told apart by a digest of the whole name.
constexpr qsizetype longestIdInName = 200;

} // namespace

QString MqttOutbox::fileNameFor(const QString &station)
{
    const QString id = stationId(station);
    if (id.size() <= longestIdInName)
        return QStringLiteral("outbox-%1.sqlite").arg(id);
    return QStringLiteral("outbox-%1-%2.sqlite")
        .arg(id.left(longestIdInName - 17), digestOf(station));
}

void MqttOutbox::adoptFormerFile()
{
    const QString former = QDir(folder_).filePath(formerFileNameFor(station_));
    if (former == path_ || !QFileInfo::exists(former) || QFileInfo::exists(path_))
        return;
    // Under our lock, and under the former one, so that no receiver of the earlier version
    // is writing the file while it moves.
    const QByteArray formerLock = QFile::encodeName(former + QStringLiteral(".lock"));
    const int fd = ::open(formerLock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The journal goes with its database, or the frames it holds would be lost.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString from = former + QLatin1String(suffix);
            if (QFileInfo::exists(from) &&
                ::rename(QFile::encodeName(from).constData(),
                         QFile::encodeName(path_ + QLatin1String(suffix)).constData()) != 0) {
                failed(QStringLiteral("impossibile rinominare %1 in %2").arg(from, path_),
                       systemReason(errno));
                break;
            }
        }
        ::unlink(formerLock.constData());
    }
    ::close(fd);
}

QString MqttOutbox::open(const QString &folder, const QString &station)
{
    folder_ = folder;
    station_ = station;
    path_ = QDir(folder).filePath(fileNameFor(station));
    lockPath_ = path_ + QStringLiteral(".lock");

    if (const int error = makeFolder(folder); error != 0) {
        failed(QStringLiteral("impossibile creare la cartella %1").arg(folder),
               systemReason(error));
        return {};
    }
    // Two receivers sending one station's frames would each send and delete the other's.
    if (!holdLock()) {
        if (lockError_ == EWOULDBLOCK)
            return QStringLiteral("la stazione \"%1\" è già usata da un altro ricevitore in "
                                  "funzione (archivio dei messaggi nella cartella %2)")
                .arg(station, folder);
        failed(QStringLiteral("impossibile usare %1").arg(lockPath_), systemReason(lockError_));
        return {};
    }
    adoptFormerFile();
    if (openDatabase())
        loadRows();
    return {};
}

void MqttOutbox::loadRows()
{
    QSqlQuery load(QSqlDatabase::database(connection_, false));
    load.setForwardOnly(true);
    if (!load.exec(QStringLiteral("SELECT id, topic, payload FROM outbox ORDER BY id"))) {
        failed(QStringLiteral("impossibile leggere %1").arg(path_),
               reasonOf(load.lastError(), path_));
        return;
    }
    // What memory holds that the file does not is written by the next store; what the file
    // holds that memory does not (an earlier run's frames, in a file that opened late) comes
    // into memory, in its place in the order.
    for (auto &[id, entry] : entries_)
        entry.stored = false;
    while (load.next()) {
        const qint64 id = load.value(0).toLongLong();
        auto [it, added] = entries_.try_emplace(
            id, Entry{load.value(1).toByteArray(), load.value(2).toByteArray(), true});
        it->second.stored = true;
        nextId_ = std::max(nextId_, id + 1);
    }
    unstored_ = int(std::count_if(entries_.begin(), entries_.end(),
                                  [](const auto &entry) { return !entry.second.stored; }));
    std::vector<qint64> dropped;
    dropBeyondCapacity(dropped);
}

void MqttOutbox::dropBeyondCapacity(std::vector<qint64> &dropped)
{
    while (size() > capacity) {
        dropped.push_back(entries_.begin()->first);
        if (!entries_.begin()->second.stored)
            --unstored_;
        entries_.erase(entries_.begin());
    }
    remove(dropped);
}

bool MqttOutbox::openDatabase()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        // Our own lock keeps other receivers out; nothing here may wait seconds for a lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        if (!db.open()) {
            const QString why = reasonOf(db.lastError(), path_);
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection_);
            failed(QStringLiteral("impossibile aprire %1").arg(path_), why);
            return false;
        }
        databaseOpen_ = true;
        QSqlQuery query(db);
        // WAL: a crash or a full disk never leaves the file half written; NORMAL: a commit
        // waits for no disk flush, which a frame every second does not need.
        for (const char *statement :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
              "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY, topic BLOB NOT NULL, "
              "payload BLOB NOT NULL)"}) {
            if (!query.exec(QString::fromLatin1(statement))) {
                const QString why = reasonOf(query.lastError(), path_);
                query = QSqlQuery();
                db = QSqlDatabase();
                closeDatabase();
                failed(QStringLiteral("impossibile usare %1").arg(path_), why);
                return false;
            }
        }
    }
    struct stat info {};
    file_ = ::lstat(QFile::encodeName(path_).constData(), &info) == 0 ? FileIdentity::of(info)
                                                                      : FileIdentity{};
    return true;
}

void MqttOutbox::closeDatabase()
{
    if (!databaseOpen_)
        return;
    databaseOpen_ = false;
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

bool MqttOutbox::holdLock()
{
    const QByteArray native = QFile::encodeName(lockPath_);
    if (lockFd_ >= 0 && pathNames(lockPath_, lock_) == PathNames::Same)
        return true;
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        lockError_ = errno;
        return false;
    }
    struct stat info {};
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(lockFd_, &info) != 0) {
        lockError_ = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    lock_ = FileIdentity::of(info);
    return true;
}

void MqttOutbox::ensureFile()
{
    bool removed = false;
    if (databaseOpen_) {
        if (pathNames(path_, file_) == PathNames::Same)
            return;
        // Removed (the folder with it, perhaps) or replaced: SQLite would go on writing into a
        // file nobody can find again.
        closeDatabase();
        removed = true;
    }
    if (const int error = makeFolder(folder_); error != 0) {
        failed(QStringLiteral("impossibile creare la cartella %1").arg(folder_),
               systemReason(error));
        return;
    }
    if (!holdLock()) {
        failed(QStringLiteral("impossibile bloccare %1").arg(lockPath_),
               lockError_ == EWOULDBLOCK ? QStringLiteral("in uso da un altro ricevitore")
                                         : systemReason(lockError_));
        return;
    }
    if (!openDatabase())
        return;
    loadRows();
    if (removed)
        notices_ << QStringLiteral("L'archivio dei messaggi per il broker MQTT %1 era stato "
                                   "rimosso: è stato ricreato con i %2 messaggi in attesa.")
                        .arg(path_)
                        .arg(size());
}

bool MqttOutbox::storePending()
{
    if (!databaseOpen_ || unstored_ == 0)
        return databaseOpen_;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery insert(db);
    if (!db.transaction() ||
        // Ids are never reused (see the constructor): a row already there is this frame.
        !insert.prepare(QStringLiteral("INSERT OR IGNORE INTO outbox (id, topic, payload) "
                                       "VALUES (?, ?, ?)"))) {
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_),
               reasonOf(db.lastError().isValid() ? db.lastError() : insert.lastError(), path_));
        return false;
    }
    // The frames only in memory are the newest, or all of them after the file was made anew.
    std::vector<std::pair<qint64, Entry *>> pending;
    for (auto it = entries_.rbegin(); it != entries_.rend() && int(pending.size()) < unstored_;
         ++it)
        if (!it->second.stored)
            pending.emplace_back(it->first, &it->second);
    std::vector<Entry *> written;
    for (auto at = pending.rbegin(); at != pending.rend(); ++at) {
        const auto &[id, entry] = *at;
        insert.addBindValue(id);
        insert.addBindValue(entry->topic);
        insert.addBindValue(entry->payload);
        if (!insert.exec()) {
            const QString why = reasonOf(insert.lastError(), path_);
            db.rollback();
            failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
            return false;
        }
        written.push_back(entry);
    }
    if (!db.commit()) {
        const QString why = reasonOf(db.lastError(), path_);
        db.rollback();
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
        return false;
    }
    for (Entry *entry : written)
        entry->stored = true;
    unstored_ -= int(written.size());
    troubleTold_ = false;
    return true;
}

qint64 MqttOutbox::add(const QByteArray &topic, const QByteArray &payload,
                       std::vector<qint64> &dropped)
{
    const qint64 id = nextId_++;
    entries_[id] = Entry{topic, payload, false};
    ++unstored_;
    dropBeyondCapacity(dropped);
    ensureFile();
    storePending();
    return id;
}

void MqttOutbox::remove(const std::vector<qint64> &ids)
{
    std::vector<qint64> stored;
    for (qint64 id : ids) {
        const auto it = entries_.find(id);
        // One no longer in memory (dropped for room) may still be in the file.
        if (it == entries_.end() || it->second.stored)
            stored.push_back(id);
        else
            --unstored_;
        if (it != entries_.end())
            entries_.erase(it);
    }
    if (!databaseOpen_ || stored.empty())
        return;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery erase(db);
    if (!db.transaction() || !erase.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"))) {
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_),
               reasonOf(db.lastError(), path_));
        return;
    }
    for (qint64 id : stored) {
        erase.addBindValue(id);
        if (!erase.exec()) {
            const QString why = reasonOf(erase.lastError(), path_);
            db.rollback();
            failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
            return;
        }
    }
    if (!db.commit()) {
        const QString why = reasonOf(db.lastError(), path_);
        db.rollback();
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
    }
}

void MqttOutbox::failed(const QString &what, const QString &reason)
{
    if (troubleTold_)
        return;
    troubleTold_ = true;
    notices_ << QStringLiteral("Archivio dei messaggi per il broker MQTT: %1 (%2). I messaggi "
                               "restano in memoria, fino a %3, e la ricezione continua.")
                    .arg(what, reason)
                    .arg(capacity);
}

QStringList MqttOutbox::takeNotices()
{
    QStringList notices;
    notices.swap(notices_);
    return notices;
}
