/*
 * Reads a range of an open file by pread, which leaves the descriptor's offset where it was.
 */
#include "outlets/file_read.h"

#include <cerrno>

#include <unistd.h>

int readAt(int fd, off_t at, off_t size, QByteArray *bytes)
{
    bytes->resize(qsizetype(size));
    qsizetype done = 0;
    while (done < bytes->size()) {
        const ssize_t n =
            ::pread(fd, bytes->data() + done, size_t(bytes->size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // The file ends before the range does: `bytes` comes out shorter, without an error.
        if (n == 0)
            break;
        done += n;
    }
    bytes->truncate(done);
    return 0;
}
