#include "outlets/csv_record.h"

#include <cerrno>

#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");

// Appends `line` whole at the descriptor's place, or leaves the file as it was; returns 0, or
// the system's error. Straight to the descriptor, so that the system's own reason is kept: a
// short write (the disk filling up) says nothing of why, the next one tells it, or finishes
// the line if there is room again.
int appendWhole(int fd, const QByteArray &line)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Half a line must not stay in front of the next one.
            if (done > 0 && ::ftruncate(fd, at) == 0)
                ::lseek(fd, at, SEEK_SET);
            return error;
        }
        done += n;
    }
    return 0;
}

} // namespace

CsvRecord::CsvRecord(QObject *parent) : QObject(parent) {}

QString CsvRecord::open(const QString &path)
{
    file_.setFileName(path);
    // Unbuffered, so that its reads and seeks stay in step with the rows written straight to
    // the descriptor.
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
        const int error = appendWhole(file_.handle(), header + lineEnd);
        return error == 0 ? QString() : qt_error_string(error);
    }

    const QByteArray firstLine = file_.readLine(header.size() + 3);
    if (firstLine != header + lineEnd && firstLine != header + '\n') {
        file_.close();
        return QStringLiteral("il file non inizia con l'intestazione del registro "
                              "(seq,time,port,...)");
    }
    // A row that an earlier run left unfinished ends the file without a line end: cut it off.
    qint64 end = size;
    while (end > firstLine.size()) {
        const qint64 from = qMax<qint64>(firstLine.size(), end - 4096);
        if (!file_.seek(from))
            return file_.errorString();
        const qsizetype newline = file_.read(end - from).lastIndexOf('\n');
        if (newline >= 0) {
            end = from + newline + 1;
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
    const int error = appendWhole(file_.handle(), csvRow(record) + lineEnd);
    if (error != 0 && !failureTold_) {
        failureTold_ = true;
        emit writeFailed(qt_error_string(error));
    }
}
