#pragma once

#include <QSerialPort>
#include <QString>

// A failure of the serial link, with what the operator needs to act on it.
struct LinkFailure {
    enum class Kind {
        Open,     // the device could not be opened (missing, busy, no permission)
        Settings, // the device refuses the line settings
        Lost,     // the link failed while open (cable or adapter pulled)
    };
    Kind kind = Kind::Open;
    int commPort = 1;
    QString devicePath;
    QString reason; // in the operator's words (failureReason)
    // The device is there but this user may not read it: the usual case of a serial port on
    // Linux before the user joins its group.
    bool noReadAccess = false;
};

// Why the link failed, in the operator's words, from what Qt reported (`error` and its text,
// `systemWords`) and what is known of the device:
// - a port another program holds: Qt says "Permission error while locking the device" (its lock
//   file) or the system "device busy" (TIOCEXCL), both a PermissionError on a device this user
//   may read, which is no matter of permissions: "porta già in uso da un altro programma";
// - a line lost because its device went away (the path is gone, or Qt's ResourceError, which the
//   system's changing words after a pull come as): "dispositivo scollegato";
// - a device that is not there at all: "file o cartella inesistente", as every missing file is
//   told;
// - anything else, a permission refused among them, in the system's own words.
[[nodiscard]] QString failureReason(LinkFailure::Kind kind, QSerialPort::SerialPortError error,
                                    const QString &systemWords, bool deviceExists,
                                    bool deviceReadable);

// The message box text for a failure, in Italian, naming the port, the device and the reason;
// it ends saying the program ends, unless `programEnds` is false (the operator is offered the
// settings instead).
[[nodiscard]] QString failureMessage(const LinkFailure &failure, bool programEnds = true);

// The notice for a line lost while the program keeps watch: what happened and that the same
// device is tried again every `retrySeconds` seconds. Reception is not stopped, so no word of
// an end.
[[nodiscard]] QString lineLostNotice(const LinkFailure &failure, int retrySeconds);

// The notice for the same device open again after a loss: reception resumes by itself.
[[nodiscard]] QString lineBackNotice(int commPort, const QString &devicePath);
