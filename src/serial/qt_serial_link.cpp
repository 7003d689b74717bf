#include "serial/qt_serial_link.h"

#include "serial/port_names.h"

#include <QFileInfo>
#include <QtGlobal>

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <termios.h>
#endif

namespace {

constexpr qint64 receiveBufferSize = 1024;
constexpr PortPlatform platform = hostPlatform;
// An empty wake of a healthy line comes alone, with bytes before the next; a read that fails for
// good fails again at once and for ever. So many failed reads in a row, with no byte between
// them, on a line that answers as fine, are its loss all the same.
constexpr int emptyWakesForFailure = 100;

} // namespace

QtSerialLink::QtSerialLink(const QProcessEnvironment &environment) : environment_(environment)
{
    // A child, so that the serial control can be found by its name like the controls.
    port_.setParent(this);
    port_.setObjectName(QStringLiteral("MSComm1"));
    // The receive buffer of the serial control: Qt takes at most this much from the device,
    // the rest waits in the system's queue for the next read.
    port_.setReadBufferSize(receiveBufferSize);
    connect(&port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(error); });
    connect(&port_, &QSerialPort::readyRead, this, [this] { emptyWakes_ = 0; });
}

QtSerialLink::~QtSerialLink()
{
    // Nothing may hear of the port once its owner is going away.
    blockSignals(true);
    close();
}

void QtSerialLink::setCommPort(int commPort)
{
    commPort_ = commPort;
    devicePathForOpen_ = devicePathForPort(commPort_, environment_, platform);
}

void QtSerialLink::setPortEnvironment(const QProcessEnvironment &environment)
{
    environment_ = environment;
    // An open port keeps its device until it is opened again.
    if (!port_.isOpen())
        devicePathForOpen_ = devicePathForPort(commPort_, environment_, platform);
}

void QtSerialLink::setSettings(const LineSettings &settings)
{
    settings_ = settings;
    if (port_.isOpen() && !applySettings())
        fail(LinkFailure::Kind::Settings, port_.errorString());
}

void QtSerialLink::setInputLen(int)
{
    // The program reads every waiting character at once; it sets no other read length.
}

bool QtSerialLink::portOpen() const
{
    return port_.isOpen();
}

void QtSerialLink::setPortOpen(bool open)
{
    if (open)
        this->open();
    else
        close();
}

int QtSerialLink::inBufferCount() const
{
    // A closed port has nothing waiting; a wait on it keeps waiting.
    if (!port_.isOpen())
        return 0;
    return static_cast<int>(qMin<qint64>(port_.bytesAvailable(), std::numeric_limits<int>::max()));
}

void QtSerialLink::discardInput()
{
    if (!port_.isOpen())
        return;
    port_.readAll();
    port_.clear(QSerialPort::Input);
}

QString QtSerialLink::input()
{
    if (!port_.isOpen())
        return {};
    // Latin-1 maps every byte, zero included, to the character with that code.
    return QString::fromLatin1(port_.readAll());
}

void QtSerialLink::open()
{
    if (port_.isOpen())
        return;
    devicePathForOpen_ = devicePathForPort(commPort_, environment_, platform);
    port_.setPortName(devicePathForOpen_);
    configuring_ = true;
    // On a closed port these only record the settings; open() applies them to the device.
    const bool recorded = applySettings();
    const bool opened = recorded && port_.open(QIODevice::ReadOnly);
    configuring_ = false;
    emptyWakes_ = 0;
    if (!opened) {
        // Qt reports a value the device or driver will not take as an unsupported operation;
        // a missing, busy or forbidden device fails with another error before any setting.
        const bool refused = !recorded || port_.error() == QSerialPort::UnsupportedOperationError;
        fail(refused ? LinkFailure::Kind::Settings : LinkFailure::Kind::Open, port_.errorString());
        return;
    }
    setModemLines();
}

void QtSerialLink::close()
{
    if (port_.isOpen())
        port_.close();
}

bool QtSerialLink::applySettings()
{
    return port_.setBaudRate(settings_.baudRate) && port_.setDataBits(QSerialPort::Data8) &&
           port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
           port_.setFlowControl(QSerialPort::NoFlowControl);
}
void QtSerialLink::setModemLines()
{
    configuring_ = true;
    const bool dtr = port_.setDataTerminalReady(true);
    QSerialPort::SerialPortError dtrError = port_.error();
    const bool rts = port_.setRequestToSend(false);
    QSerialPort::SerialPortError rtsError = port_.error();
    configuring_ = false;
    // A pseudo-terminal or a bare adapter has no modem lines; that is no failure of the link.
    const bool ok = (dtr || dtrError == QSerialPort::UnsupportedOperationError) &&
                    (rts || rtsError == QSerialPort::UnsupportedOperationError);
    if (!ok) {
        fail(LinkFailure::Kind::Settings, port_.errorString());
        return;
    }
    port_.clearError();
}

void QtSerialLink::onError(QSerialPort::SerialPortError error)
{
    if (configuring_ || !port_.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
        error != QSerialPort::WriteError)
        return;
    // Qt 6.4 takes a read that finds nothing for a failed one, and words it with whatever errno
    // an earlier call of the thread left: on a pty the modem-line ioctls of the open, so
    // "Inappropriate ioctl for device". A healthy line's descriptor can wake with nothing left
    // to read, and a hung-up one reads nothing for ever: only the line itself tells them apart.
    const QString gone = lineGoneReason();
    if (gone.isEmpty() && ++emptyWakes_ < emptyWakesForFailure) {
        port_.clearError();
        // After an errno it takes for a resource error Qt stops watching the descriptor, and
        // reception would stall: watch it again.
        port_.setReadBufferSize(receiveBufferSize);
        return;
    }
    // Qt goes on watching a dead descriptor and repeats the error without end: close at once
    // and tell the operator once.
    fail(LinkFailure::Kind::Lost, gone.isEmpty() ? port_.errorString() : gone, !gone.isEmpty());
}

QString QtSerialLink::lineGoneReason() const
{
#ifdef Q_OS_UNIX
    const int fd = port_.handle();
    // A hung-up line (the far end of a pty closed, a USB adapter pulled) refuses the question
    // with EIO; a descriptor that is no more, with EBADF.
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return qt_error_string(errno);
    pollfd line{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&line, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return qt_error_string(errno);
    if (line.revents & (POLLHUP | POLLERR | POLLNVAL))
        return qt_error_string(EIO);
    return {};
#else
    return port_.errorString();
#endif
}

void QtSerialLink::fail(LinkFailure::Kind kind, const QString &reason, bool hungUp)
{
    // What Qt met, before the close can say something else.
    const QSerialPort::SerialPortError error = port_.error();
    close();
    const QFileInfo device(devicePathForOpen_);
    LinkFailure failure{kind, commPort_, devicePathForOpen_,
                        // A hung-up line is a device gone, though its node may linger.
                        failureReason(kind, error, reason, device.exists() && !hungUp,
                                      device.isReadable())};
    failure.noReadAccess = device.exists() && !device.isReadable();
    emit failed(failure);
}
