#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PtyPair::PtyPair()
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // Writes give up instead of blocking for ever when nobody reads the other side.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Keeping a slave descriptor open stops the master from seeing a hang-up between the
    // program's closing and reopening of the device.
    slaveKeepAlive_ = slave;
    devicePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    hangUp();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    int idlePolls = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            idlePolls = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The other side is full: wait for room, but not longer than two seconds in all.
        pollfd room{master_, POLLOUT, 0};
        if (::poll(&room, 1, 100) == 0 && ++idlePolls >= 20)
            return false;
    }
    return true;
}

void PtyPair::hangUp()
{
    if (slaveKeepAlive_ >= 0)
        ::close(slaveKeepAlive_);
    if (master_ >= 0)
        ::close(master_);
    slaveKeepAlive_ = -1;
    master_ = -1;
}
