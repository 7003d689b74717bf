#include "outlets/csv_record.h"

#include <cerrno>

#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");

} // namespace

CsvRecord::CsvRecord(QObject *parent) : QObject(parent) {}

QString CsvRecord::open(const QString &path)
{
    file_.setFileName(path);
    // Unbuffered: every write goes to the system at once, a row in one piece.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return file_.errorString();
    // Two receivers appending to one file would write over each other's rows.
    if (::flock(file_.handle(), LOCK_EX | LOCK_NB) != 0) {
        file_.close();
        return QStringLiteral("il file è già in uso come registro di un altro ricevitore");
    }

    const QByteArray header = csvHeader();
    const qint64 size = file_.size();
    if (size == 0) {
        if (file_.write(header + lineEnd) != header.size() + lineEnd.size())
            return file_.errorString();
        return {};
    }

    const QByteArray firstLine = file_.readLine(header.size() + 3);
    if (firstLine != header + lineEnd && firstLine != header + '\n') {
        file_.close();
        return QStringLiteral("il file non inizia con l'intestazione del registro "
                              "(seq,time,port,...)");
    }
    // A row that an earlier run left unfinished ends the file without a line end: cut it off.
    qint64 end = size;
    for (;;) {
        const qint64 from = qMax<qint64>(firstLine.size(), end - 4096);
        if (!file_.seek(from))
            return file_.errorString();
        const QByteArray tail = file_.read(end - from);
        const qsizetype newline = tail.lastIndexOf('\n');
        if (newline >= 0) {
            end = from + newline + 1;
            break;
        }
        if (from == firstLine.size()) {
            end = from;
            break;
        }
        end = from;
    }
    if (end != size && !file_.resize(end))
        return file_.errorString();
    if (!file_.seek(end))
        return file_.errorString();
    return {};
}

void CsvRecord::put(const FrameRecord &record)
{
    const QByteArray row = csvRow(record) + lineEnd;
    // Straight to the descriptor, so that the system's own reason is kept: a short write (the
    // disk filling up) says nothing of why, the next one tells it, or finishes the row if there
    // is room again.
    const int fd = file_.handle();
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    qsizetype done = 0;
    int error = 0;
    while (done < row.size()) {
        const ssize_t n = ::write(fd, row.constData() + done, size_t(row.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (done == row.size())
        return;
    // Half a row must not stay in front of the next one.
    if (done > 0 && ::ftruncate(fd, at) == 0)
        ::lseek(fd, at, SEEK_SET);
    if (!failureTold_) {
        failureTold_ = true;
        emit writeFailed(qt_error_string(error));
    }
}
