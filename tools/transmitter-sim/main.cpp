// The transmitter simulator: sends frames at line pace to a serial device or to a
// pseudo-terminal pair of its own, so the receiver can be tried without the real transmitter.

#include "sim_options.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The one thing the signal handler and the sending loop share. volatile sig_atomic_t is the type
// that standard C++ lets a handler write.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked write returns so the loop sees the stop
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Without this, a write to a far side that has gone could end the process. Now the write fails
    // and put() returns false.
    std::signal(SIGPIPE, SIG_IGN);
}

// Where the bytes go: one byte at a time, false when the far side is gone.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool put(char byte) = 0;
};

class PtySink final : public Sink {
public:
    // Makes the pair, sets it raw and prints the path the receiver opens. On failure the members
    // hold whatever was made so far and the destructor releases it, so the caller just drops the
    // object.
    bool open(const QString &link)
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "transmitter-sim: cannot create a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return false;
        }
        // Raw mode passes bytes through unchanged; the usual terminal settings would echo them and
        // translate line ends and control characters.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B300);
        ::tcsetattr(slave, TCSANOW, &raw);
        // Held open so that the receiver closing and reopening its side is no hang-up here.
        slave_ = slave;
        path_ = QString::fromLocal8Bit(name);
        if (!link.isEmpty()) {
            const QByteArray l = QFile::encodeName(link);
            QFileInfo info(link);
            // Only an old symlink is replaced. A plain file or directory of that name stays, and
            // symlink() then fails and the error is reported.
            if (info.isSymLink())
                ::unlink(l.constData());
            if (::symlink(name, l.constData()) != 0) {
                std::fprintf(stderr, "transmitter-sim: cannot make the link %s: %s\n",
                             l.constData(), std::strerror(errno));
                return false;
            }
            // Set after symlink() has succeeded, so the destructor does not remove a path that
            // this object did not create.
            link_ = link;
        }
        std::printf("%s\n", name);
        // Output into a pipe is buffered, and a script waiting for the path would not get it while
        // the frames are running.
        std::fflush(stdout);
        return true;
    }

    ~PtySink() override
    {
        if (!link_.isEmpty())
            ::unlink(QFile::encodeName(link_).constData());
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }

    bool put(char byte) override
    {
        for (;;) {
            const ssize_t n = ::write(master_, &byte, 1);
            if (n == 1)
                return true;
            // A signal other than a stop just repeats the write. After a stop the result is false,
            // and main() turns that into exit code 0.
            if (n < 0 && errno == EINTR && !stopRequested)
                continue;
            return false;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    QString link_;
};

class DeviceSink final : public Sink {
public:
    bool open(const QString &device, int bitRate)
    {
        port_.setPortName(device);
        port_.setBaudRate(bitRate);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "transmitter-sim: cannot open %s: %s\n", qPrintable(device),
                         qPrintable(port_.errorString()));
            return false;
        }
        return true;
    }

    bool put(char byte) override
    {
        // write() only fills the port's buffer and main() runs no event loop, so the wait is what
        // sends the byte. Taking over 5 seconds counts as failure.
        return port_.write(&byte, 1) == 1 && port_.waitForBytesWritten(5000);
    }

private:
    QSerialPort port_;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Looked for before parsing, because parseSimOptions() knows neither spelling and would refuse
    // it.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(qPrintable(simUsage()), stdout);
        return 0;
    }
    SimOptions options;
    QString error;
    if (!parseSimOptions(arguments, options, error)) {
        std::fprintf(stderr, "transmitter-sim: %s\n\n%s", qPrintable(error),
                     qPrintable(simUsage()));
        return 2;
    }
    installSignalHandlers();

    std::unique_ptr<Sink> sink;
    if (options.device.isEmpty()) {
        auto pty = std::make_unique<PtySink>();
        if (!pty->open(options.link))
            return 1;
        sink = std::move(pty);
    } else {
        auto device = std::make_unique<DeviceSink>();
        if (!device->open(options.device, options.bitRate))
            return 1;
        sink = std::move(device);
    }

    // A character is a start bit, eight data bits and a stop bit.
    using clock = std::chrono::steady_clock;
    // At 300 bit/s this is 10 / 300 s, about 33.3 ms a byte.
    const auto perByte = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(10.0 / options.bitRate));
    auto next = clock::now();
    for (long long n = 0; !stopRequested && (options.frames == 0 || n < options.frames); ++n) {
        const QByteArray frame = options.source.frame(n);
        for (char byte : frame) {
            if (stopRequested)
                break;
            std::this_thread::sleep_until(next);
            // Deadlines are counted from the start, not from the last wake-up, so late wake-ups do
            // not add up. After a stall the overdue bytes go out without a pause until the
            // schedule is caught up.
            next += perByte;
            if (!sink->put(byte))
                return stopRequested ? 0 : 1;
        }
    }
    return 0;
}
