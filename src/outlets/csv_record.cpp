#include "outlets/csv_record.h"

#include "outlets/file_identity.h"

#include "outlets/file_read.h"
#include "outlets/system_reason.h"

#include <QFile>

#include <cerrno>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");

// No row of ours comes near this; a longer unfinished end of the file is no row at all.
constexpr off_t longestRow = off_t(64) * 1024;

// What the file at the path is instead of a regular file, for the operator.
QString notARegularFile(mode_t mode)
{
    QString what;
    if (S_ISLNK(mode))
        what = QStringLiteral("è un collegamento simbolico");
    else if (S_ISFIFO(mode))
        what = QStringLiteral("è una FIFO (pipe con nome)");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        what = QStringLiteral("è un dispositivo");
    else if (S_ISSOCK(mode))
        what = QStringLiteral("è un socket");
    else if (S_ISDIR(mode))
        what = QStringLiteral("è una cartella");
    else
        what = QStringLiteral("è un file di tipo sconosciuto");
    return what + QStringLiteral(", e il registro deve essere un file regolare");
}

// Opens the regular file at `path` for appending, creating it if missing, or returns -1 and
// tells why. lstat refuses anything else before it is opened at all: opening a FIFO wakes
// the reader waiting at its other end, opening a device can act on it. O_NOFOLLOW and
// O_NONBLOCK keep an open that loses a race with a swap from following a link or waiting on
// a FIFO, and fstat checks what was opened in the end.
int openRegular(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = notARegularFile(st.st_mode);
        return -1;
    }
    // A missing file is created; any other trouble with the path the open tells.
    const int fd = ::open(name.constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *why = systemReason(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        *why = systemReason(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = notARegularFile(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends `line` whole at the file's end, or leaves the file as it was; returns 0, or the
// system's error. Straight to the descriptor, so that the system's own reason is kept: a
// short write (the disk filling up) says nothing of why, the next one tells it, or finishes
// the line if there is room again. O_APPEND puts every write at the end as it is then, so a
// file emptied from outside gets no hole of zero bytes in front of the line.
int appendWhole(int fd, const QByteArray &line)
{
    const off_t at = ::lseek(fd, 0, SEEK_END);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Half a line must not stay in front of the next one.
            if (done > 0 && at >= 0)
                std::ignore = ::ftruncate(fd, at);
            return error;
        }
        done += n;
    }
    return 0;
}

// Whether `line` holds as many fields as the header, commas inside quotes not counted and
// every quote closed: a whole row, not one cut short.
bool isWholeRow(const QByteArray &line)
{
    const qsizetype fields = csvHeader().count(',') + 1;
    qsizetype commas = 0;
    bool quoted = false;
    for (char c : line) {
        // A doubled quote inside a quoted field turns it off and on again.
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++commas;
    }
    return !quoted && commas + 1 == fields;
}

// Makes the open file a record to append to: the header in an empty file; otherwise the
// header checked and the last row ended. Returns the reason when the file is no record.
QString prepareRecord(int fd)
{
    const QByteArray header = csvHeader();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return systemReason(errno);
    const off_t size = st.st_size;
    if (size == 0) {
        const int error = appendWhole(fd, header + lineEnd);
        return error == 0 ? QString() : systemReason(error);
    }

    QByteArray start;
    if (const int error = readAt(fd, 0, header.size() + lineEnd.size(), &start); error != 0)
        return systemReason(error);
    qsizetype headerEnd = 0;
    if (start == header + lineEnd)
        headerEnd = start.size();
    else if (start.startsWith(header + '\n'))
        headerEnd = header.size() + 1;
    else
        return QStringLiteral("il file non inizia con l'intestazione del registro "
                              "(seq,time,port,...)");

    // What follows the last line end is a row an earlier run left unfinished, or one edited
    // in from outside without its line end.
    off_t end = size;
    while (end > headerEnd) {
        const off_t from = qMax<off_t>(headerEnd, end - 4096);
        QByteArray chunk;
        if (const int error = readAt(fd, from, end - from, &chunk); error != 0)
            return systemReason(error);
        const qsizetype newline = chunk.lastIndexOf('\n');
        if (newline >= 0) {
            end = from + newline + 1;
            break;
        }
        end = from;
    }
    if (end == size)
        return {};
    QByteArray last;
    if (size - end <= longestRow)
        if (const int error = readAt(fd, end, size - end, &last); error != 0)
            return systemReason(error);
    const bool endsInReturn = last.endsWith('\r');
    if (!last.isEmpty() && isWholeRow(endsInReturn ? last.chopped(1) : last)) {
        // Kept: the next row must only not run on from it.
        const int error = appendWhole(fd, endsInReturn ? QByteArray("\n") : lineEnd);
        return error == 0 ? QString() : systemReason(error);
    }
    // Cut short: the next row must start on a line of its own.
    if (::ftruncate(fd, end) != 0)
        return systemReason(errno);
    return {};
}

} // namespace

CsvRecord::CsvRecord(QObject *parent) : QObject(parent) {}

CsvRecord::~CsvRecord()
{
    closeFile();
}

QString CsvRecord::open(const QString &path)
{
    closeFile();
    path_ = path;
    return openAtPath();
}

QString CsvRecord::openAtPath()
{
    QString why;
    const int fd = openRegular(path_, &why);
    if (fd < 0)
        return why;
    // Two receivers appending to one file would write over each other's rows.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return QStringLiteral("il file è già in uso come registro di un altro ricevitore");
    }
    why = prepareRecord(fd);
    if (!why.isEmpty()) {
        ::close(fd);
        return why;
    }
    fd_ = fd;
    written_ = ::lseek(fd, 0, SEEK_END);
    return {};
}

void CsvRecord::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    written_ = 0;
}

// Keeps the rows going to a record at the path: rotating the file from outside moves it
// away (or deletes it) and leaves a new one or none at the path, or empties it in place.
QString CsvRecord::followPath()
{
    struct stat file {};
    if (fd_ >= 0 && ::fstat(fd_, &file) != 0)
        return {}; // the write tells what is wrong
    // A path we cannot look at (the folder unreadable for a moment) counts as still naming the
    // open file: the rows go on where they went.
    if (fd_ < 0 || pathNames(path_, FileIdentity::of(file)) == PathNames::Other) {
        closeFile();
        if (const QString why = openAtPath(); !why.isEmpty())
            return QStringLiteral("il file è stato cancellato o sostituito e non si può "
                                  "riaprire: %1")
                .arg(why);
        emit startedAnew(QStringLiteral("il file è stato cancellato o sostituito; le righe "
                                        "seguenti vanno nel file ora a quel percorso"));
        return {};
    }
    if (file.st_size < written_) {
        if (QString why = prepareRecord(fd_); !why.isEmpty())
            return why;
        written_ = ::lseek(fd_, 0, SEEK_END);
        emit startedAnew(QStringLiteral("il file è stato svuotato o accorciato da un altro "
                                        "programma; le righe seguenti vanno dopo "
                                        "l'intestazione"));
    }
    return {};
}

void CsvRecord::put(const FrameRecord &record)
{
    if (const QString why = followPath(); !why.isEmpty()) {
        fail(why);
        return;
    }
    if (const int error = appendWhole(fd_, csvRow(record) + lineEnd); error != 0) {
        fail(systemReason(error));
        return;
    }
    written_ = ::lseek(fd_, 0, SEEK_CUR);
    if (failureTold_) {
        // The next failure is news again.
        failureTold_ = false;
        emit writingAgain();
    }
}

void CsvRecord::fail(const QString &reason)
{
    if (failureTold_)
        return;
    failureTold_ = true;
    emit writeFailed(reason);
}
