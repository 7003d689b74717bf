#pragma once

#include "serial/link_failure.h"

#include <QString>

#include <functional>

// The operations the program applies to its serial control, and nothing more. The program
// never transmits.
//
// Failures are not returned: an operation that fails releases the port and hands a LinkFailure
// to the failure handler, which tells the operator and ends the program. Callers check whether
// the program is ending after any operation that can fail.
class SerialLink {
public:
    using FailureHandler = std::function<void(const LinkFailure &)>;

    virtual ~SerialLink();

    // The port (1 or 2) that the next open uses. Written only while the port is closed.
    virtual void setCommPort(int commPort) = 0;
    // Line settings such as "300,N,8,1"; a text that does not parse is a failure.
    virtual void setSettings(const QString &settings) = 0;
    // 0: a read returns every waiting character.
    virtual void setInputLen(int length) = 0;

    virtual bool portOpen() const = 0;
    // Opening acquires the chosen port with the current settings; closing releases it.
    virtual void setPortOpen(bool open) = 0;

    // Characters received and not yet read; 0 while the port is closed.
    virtual int inBufferCount() const = 0;
    // Drops every waiting character.
    virtual void discardInput() = 0;
    // Every waiting character, oldest first, one character per byte with the byte value as its
    // code; empty while the port is closed.
    virtual QString input() = 0;

    void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

protected:
    void reportFailure(const LinkFailure &failure) const;

private:
    FailureHandler failureHandler_;
};
