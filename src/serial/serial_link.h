#pragma once

// The serial layer: SerialLink (the operations the program applies to its port) and its
// implementation on QSerialPort, the device behind "COM n", line settings and the texts that
// tell the operator about a failing port. Nothing here knows the window.

#include "serial/line_settings.h"
#include "serial/link_failure.h"

#include <QObject>
#include <QString>

// The operations the program applies to its serial control, and nothing more. The program
// never transmits.
//
// Failures are not returned: an operation that fails releases the port and emits failed(),
// which the program answers by telling the operator and ending. The signal is delivered before
// the operation returns, so callers check whether the program is ending after any operation
// that can fail.
class SerialLink : public QObject {
    Q_OBJECT

public:
    ~SerialLink() override;

    // The port (1 or 2) that the next open uses. Written only while the port is closed.
    virtual void setCommPort(int commPort) = 0;
    [[nodiscard]] virtual int commPort() const = 0;
    // The device behind the port: the one open, or the one the next open takes.
    [[nodiscard]] virtual QString devicePath() const = 0;
    // The line settings the next open uses (and the open port, at once).
    virtual void setSettings(const LineSettings &settings) = 0;
    // 0: a read returns every waiting character. The program sets nothing else.
    virtual void setInputLen(int length) = 0;

    [[nodiscard]] virtual bool portOpen() const = 0;
    // Opening acquires the chosen port with the current settings; closing releases it.
    virtual void setPortOpen(bool open) = 0;

    // Characters received and not yet read; 0 while the port is closed.
    [[nodiscard]] virtual int inBufferCount() const = 0;
    // Drops every waiting character.
    virtual void discardInput() = 0;
    // Every waiting character, oldest first, one character per byte with the byte value as its
    // code; empty while the port is closed.
    [[nodiscard]] virtual QString input() = 0;

signals:
    void failed(const LinkFailure &failure);
};
