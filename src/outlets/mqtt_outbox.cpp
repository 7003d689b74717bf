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
    // The rows of a file removed meanwhile would go with the connection.
    keepFile();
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

QString MqttOutbox::open(const QString &folder, const QString &station, int capacity)
{
    folder_ = folder;
    station_ = station;
    capacity_ = std::max(1, capacity);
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
    QSqlQuery count(QSqlDatabase::database(connection_, false));
    if (!count.exec(QStringLiteral("SELECT COUNT(*), MAX(id) FROM outbox")) || !count.next()) {
        failed(QStringLiteral("impossibile leggere %1").arg(path_),
               reasonOf(count.lastError(), path_));
        closeDatabase();
        return;
    }
    stored_ = count.value(0).toInt();
    nextId_ = std::max(nextId_, count.value(1).toLongLong() + 1);
    count = QSqlQuery();
    // What memory holds goes into the file, in its place in the order: an earlier run's rows
    // (a file that opened late) come before this run's.
    storePending();
    int dropped = 0;
    dropBeyondCapacity(dropped);
}

bool MqttOutbox::execute(const QString &statement, const std::vector<QVariantList> &rows,
                         int *changed)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery query(db);
    if (!db.transaction() || !query.prepare(statement)) {
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_),
               reasonOf(db.lastError().isValid() ? db.lastError() : query.lastError(), path_));
        return false;
    }
    int total = 0;
    for (const QVariantList &values : rows) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            const QString why = reasonOf(query.lastError(), path_);
            query = QSqlQuery();
            db.rollback();
            failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
            return false;
        }
        total += std::max(0, query.numRowsAffected());
    }
    query = QSqlQuery();
    if (!db.commit()) {
        const QString why = reasonOf(db.lastError(), path_);
        db.rollback();
        failed(QStringLiteral("impossibile scrivere in %1").arg(path_), why);
        return false;
    }
    if (changed)
        *changed = total;
    troubleTold_ = false;
    return true;
}

bool MqttOutbox::dropOldestStored(int count)
{
    int changed = 0;
    if (!databaseOpen_ || !execute(QStringLiteral("DELETE FROM outbox WHERE id IN "
                                                  "(SELECT id FROM outbox ORDER BY id LIMIT ?)"),
                                   {{count}}, &changed))
        return false;
    stored_ -= changed;
    return true;
}

void MqttOutbox::dropBeyondCapacity(int &dropped)
{
    const int before = size();
    if (size() > capacity_ && stored_ > 0)
        dropOldestStored(std::min(stored_, size() - capacity_));
    // What memory holds is newer than the file's rows, and bounded of its own.
    const auto memoryLimit = std::size_t(std::min(capacity_, memoryCapacity));
    while (!memory_.empty() && (size() > capacity_ || memory_.size() > memoryLimit))
        memory_.erase(memory_.begin());
    dropped += before - size();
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

void MqttOutbox::keepRowsOfLostFile()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery query(db);
    // The connection still reads the file it opened: where nothing stands at the path, a copy
    // of it goes there, rows and all, without passing through memory.
    if (!QFileInfo::exists(path_)) {
        QSqlQuery copy(db);
        copy.prepare(QStringLiteral("VACUUM INTO ?"));
        copy.addBindValue(path_);
        if (copy.exec())
            return;
    }
    // Something else stands there: the newest rows stay in memory, as many as it holds.
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT id, topic, payload FROM outbox ORDER BY id DESC "
                                      "LIMIT ?")))
        return;
    query.addBindValue(memoryCapacity);
    if (!query.exec())
        return;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        memory_.emplace(id, Frame{id, query.value(1).toByteArray(), query.value(2).toByteArray()});
    }
}

void MqttOutbox::ensureFile()
{
    bool removed = false;
    if (databaseOpen_) {
        if (pathNames(path_, file_) == PathNames::Same)
            return;
        // Removed (the folder with it, perhaps) or replaced: SQLite would go on writing into a
        // file nobody can find again.
        if (const int error = makeFolder(folder_); error == 0 && holdLock())
            keepRowsOfLostFile();
        closeDatabase();
        stored_ = 0;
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
    if (!databaseOpen_ || memory_.empty())
        return databaseOpen_;
    std::vector<QVariantList> rows;
    rows.reserve(memory_.size());
    for (const auto &[id, frame] : memory_)
        rows.push_back({id, frame.topic, frame.payload});
    int changed = 0;
    // Ids are never reused (see the constructor): a row already there is this frame.
    if (!execute(QStringLiteral("INSERT OR IGNORE INTO outbox (id, topic, payload) "
                                "VALUES (?, ?, ?)"),
                 rows, &changed))
        return false;
    stored_ += changed;
    memory_.clear();
    return true;
}

qint64 MqttOutbox::add(const QByteArray &topic, const QByteArray &payload, int &dropped)
{
    const qint64 id = nextId_++;
    memory_.emplace(id, Frame{id, topic, payload});
    ensureFile();
    storePending();
    dropBeyondCapacity(dropped);
    return id;
}

void MqttOutbox::keepFile()
{
    if (databaseOpen_)
        ensureFile();
}

void MqttOutbox::remove(const std::vector<qint64> &ids)
{
    // A drain with no frame coming in: the file is looked after here as add() does.
    keepFile();
    std::vector<QVariantList> stored;
    for (qint64 id : ids)
        // One not in memory is in the file, or went for room already.
        if (memory_.erase(id) == 0)
            stored.push_back({id});
    if (!databaseOpen_ || stored.empty())
        return;
    int changed = 0;
    if (execute(QStringLiteral("DELETE FROM outbox WHERE id = ?"), stored, &changed))
        stored_ -= changed;
}

std::vector<MqttOutbox::Frame> MqttOutbox::framesAfter(qint64 after, int count)
{
    std::vector<Frame> frames;
    if (count <= 0)
        return frames;
    keepFile();
    if (databaseOpen_ && stored_ > 0) {
        QSqlQuery select(QSqlDatabase::database(connection_, false));
        select.setForwardOnly(true);
        if (select.prepare(QStringLiteral("SELECT id, topic, payload FROM outbox WHERE id > ? "
                                          "ORDER BY id LIMIT ?"))) {
            select.addBindValue(after);
            select.addBindValue(count);
            if (select.exec())
                while (select.next())
                    frames.push_back(Frame{select.value(0).toLongLong(),
                                           select.value(1).toByteArray(),
                                           select.value(2).toByteArray()});
        }
        if (select.lastError().isValid())
            failed(QStringLiteral("impossibile leggere %1").arg(path_),
                   reasonOf(select.lastError(), path_));
    }
    // The file's rows and memory's, merged by id.
    int fromMemory = 0;
    for (auto it = memory_.upper_bound(after); it != memory_.end() && fromMemory < count;
         ++it, ++fromMemory)
        frames.push_back(it->second);
    std::sort(frames.begin(), frames.end(),
              [](const Frame &a, const Frame &b) { return a.id < b.id; });
    if (int(frames.size()) > count)
        frames.resize(std::size_t(count));
    return frames;
}

void MqttOutbox::failed(const QString &what, const QString &reason)
{
    if (troubleTold_)
        return;
    troubleTold_ = true;
    notices_ << QStringLiteral("Archivio dei messaggi per il broker MQTT: %1 (%2). I messaggi "
                               "restano in memoria, fino a %3, e la ricezione continua.")
                    .arg(what, reason)
                    .arg(std::min(capacity_, memoryCapacity));
}

QStringList MqttOutbox::takeNotices()
{
    QStringList notices;
    notices.swap(notices_);
    return notices;
}
