#pragma once

#include "serial/serial_link.h"

#include <QProcessEnvironment>
#include <QSerialPort>

// The serial link on QSerialPort: 8-bit clean reads, no flow control, DTR asserted and RTS not
// while open, opened for reading only.
class QtSerialLink final : public SerialLink {
    Q_OBJECT

public:
    // "COM n" is the device that RICEVITORE_COMn names in `environment`, or the n-th
    // built-in port.
    explicit QtSerialLink(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~QtSerialLink() override;

    void setCommPort(int commPort) override;
    // The devices behind the ports from now on (the settings changed): the next open of a port
    // uses its new device.
    void setPortEnvironment(const QProcessEnvironment &environment);
    [[nodiscard]] int commPort() const override { return commPort_; }
    void setSettings(const LineSettings &settings) override;
    void setInputLen(int length) override;
    [[nodiscard]] bool portOpen() const override;
    void setPortOpen(bool open) override;
    [[nodiscard]] int inBufferCount() const override;
    void discardInput() override;
    [[nodiscard]] QString input() override;

    [[nodiscard]] QString devicePath() const override { return devicePathForOpen_; }

private:
    void open();
    void close();
    [[nodiscard]] bool applySettings();
    void setModemLines();
    void onError(QSerialPort::SerialPortError error);
    // Why the open line is gone, in the system's words, or empty while it is fine.
    [[nodiscard]] QString lineGoneReason() const;
    void fail(LinkFailure::Kind kind, const QString &reason, bool hungUp = false);

    QProcessEnvironment environment_;
    QSerialPort port_;
    int commPort_ = 1;
    LineSettings settings_ = transmitterLine;
    QString devicePathForOpen_;
    bool configuring_ = false;
    // Reads Qt called failed on a line that is fine, since the last byte received.
    int emptyWakes_ = 0;
};
