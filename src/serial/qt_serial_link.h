#pragma once

#include "serial/line_settings.h"
#include "serial/serial_link.h"

#include <QSerialPort>

#include <optional>

// The serial link on QSerialPort: 8-bit clean reads, no flow control, DTR asserted and RTS not
// while open.
class QtSerialLink final : public SerialLink {
public:
    QtSerialLink();
    ~QtSerialLink() override;

    void setCommPort(int commPort) override;
    void setSettings(const QString &settings) override;
    void setInputLen(int length) override;
    bool portOpen() const override;
    void setPortOpen(bool open) override;
    int inBufferCount() const override;
    void discardInput() override;
    QString input() override;

    // The device the next open uses, for messages and tests.
    QString devicePath() const { return devicePathForOpen_; }

private:
    void open();
    void close();
    bool applySettings();
    void setModemLines();
    void onError(QSerialPort::SerialPortError error);
    void fail(LinkFailure::Kind kind, const QString &reason);

    QSerialPort port_;
    int commPort_ = 1;
    QString settingsText_;
    std::optional<LineSettings> settings_;
    int inputLen_ = 0;
    QString devicePathForOpen_;
    bool configuring_ = false;
};
