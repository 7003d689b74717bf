#include "serial/qt_serial_link.h"

#include "serial/port_names.h"

#include <limits>

namespace {

QSerialPort::Parity toQt(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::Parity::None:
        return QSerialPort::NoParity;
    case LineSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case LineSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case LineSettings::Parity::Mark:
        return QSerialPort::MarkParity;
    case LineSettings::Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(LineSettings::StopBits stopBits)
{
    switch (stopBits) {
    case LineSettings::StopBits::One:
        return QSerialPort::OneStop;
    case LineSettings::StopBits::OneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case LineSettings::StopBits::Two:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

} // namespace

QtSerialLink::QtSerialLink()
{
    port_.setObjectName(QStringLiteral("MSComm1"));
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                     [this](QSerialPort::SerialPortError error) { onError(error); });
}

QtSerialLink::~QtSerialLink()
{
    // The port must not report into a handler that may be gone by now.
    setFailureHandler({});
    close();
}

void QtSerialLink::setCommPort(int commPort)
{
    commPort_ = commPort;
    devicePathForOpen_ = devicePathForPort(commPort_);
}

void QtSerialLink::setSettings(const QString &settings)
{
    settingsText_ = settings;
    settings_ = parseLineSettings(settings);
    if (!settings_) {
        fail(LinkFailure::Kind::Settings,
             QStringLiteral("impostazioni \"%1\" non valide").arg(settings));
        return;
    }
    if (port_.isOpen() && !applySettings())
        fail(LinkFailure::Kind::Settings, port_.errorString());
}

void QtSerialLink::setInputLen(int length)
{
    inputLen_ = qMax(0, length);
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
    return QString::fromLatin1(inputLen_ > 0 ? port_.read(inputLen_) : port_.readAll());
}

void QtSerialLink::open()
{
    if (port_.isOpen())
        return;
    devicePathForOpen_ = devicePathForPort(commPort_);
    if (!settings_) {
        fail(LinkFailure::Kind::Settings,
             QStringLiteral("impostazioni \"%1\" non valide").arg(settingsText_));
        return;
    }
    port_.setPortName(devicePathForOpen_);
    configuring_ = true;
    // Settings made while closed are applied by open(); a device that refuses them fails it.
    applySettings();
    const bool opened = port_.open(QIODevice::ReadOnly);
    configuring_ = false;
    if (!opened) {
        fail(LinkFailure::Kind::Open, port_.errorString());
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
    const LineSettings &s = *settings_;
    return port_.setBaudRate(s.baudRate) &&
           port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
           port_.setParity(toQt(s.parity)) && port_.setStopBits(toQt(s.stopBits)) &&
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
    // Qt goes on watching a dead descriptor and repeats the error without end: close at once
    // and tell the operator once.
    fail(LinkFailure::Kind::Lost, port_.errorString());
}

void QtSerialLink::fail(LinkFailure::Kind kind, const QString &reason)
{
    close();
    reportFailure(LinkFailure{kind, commPort_, devicePathForOpen_, reason});
}
