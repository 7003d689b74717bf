#include "trend/record_tail.h"

#include "outlets/file_read.h"
#include "outlets/system_reason.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No row of ours comes near this; a longer line is foreign and is not kept whole.
constexpr qsizetype longestRow = qsizetype(64) * 1024;

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

} // namespace

RecordTail loadRecordTail(const QString &path, qint64 sinceMsecs, TrendRing &ring)
{
    RecordTail tail;
    ring.clear();
    // Not through a link, and never waiting on a FIFO: the record is a regular file.
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.fd < 0) {
        if (errno != ENOENT)
            tail.error = systemReason(errno);
        return tail;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        tail.error = systemReason(errno);
        return tail;
    }
    if (!S_ISREG(st.st_mode))
        return tail;

    const QByteArray header = csvHeader();
    // Newest first, as they are found, straight into the ring's compact frames; turned around
    // at the end. A row is about 150 bytes: room for the rows the file can hold, once.
    ring.reserve(qsizetype(st.st_size) / 128 + 1);
    CsvRowView row;
    bool done = false;
    // A line at the end of the file may lack its line end; only that one.
    bool atEnd = true;
    // Part of a line too long to be ours is being passed over.
    bool passingOver = false;
    auto take = [&](QByteArrayView line, bool isFirstLine) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return;
        if (isFirstLine && line == header)
            return;
        if (!parseCsvRowView(line, row)) {
            ++tail.unreadable;
            return;
        }
        if (row.msecs < sinceMsecs) {
            done = true;
            return;
        }
        ring.append(row);
        if (ring.size() >= ring.capacity())
            done = true;
    };

    off_t position = st.st_size;
    // The start of a line whose beginning lies in a block not yet read.
    QByteArray rest;
    QByteArray block;
    while (position > 0 && !done) {
        const off_t from = std::max<off_t>(0, position - off_t(recordTailBlock));
        if (const int error = readAt(file.fd, from, position - from, &block); error != 0) {
            tail.error = systemReason(error);
            break;
        }
        tail.bytesRead += block.size();
        position = from;
        block += rest;
        qsizetype end = block.size();
        while (!done) {
            const qsizetype newline = end > 0 ? block.lastIndexOf('\n', end - 1) : -1;
            if (newline < 0)
                break;
            const QByteArrayView line(block.constData() + newline + 1, end - newline - 1);
            if (passingOver) {
                passingOver = false;
            } else if (!atEnd || !line.isEmpty()) {
                take(line, false);
            }
            atEnd = false;
            end = newline;
        }
        if (done)
            break;
        rest = block.left(end);
        if (rest.size() > longestRow) {
            // Foreign: counted once, and its start, wherever it is, is not read as a row.
            if (!passingOver)
                ++tail.unreadable;
            passingOver = true;
            rest.clear();
        }
    }
    if (!done && position == 0 && !passingOver && tail.error.isEmpty())
        take(QByteArrayView(rest), true);

    ring.reverse();
    tail.rows = ring.size();
    return tail;
}
