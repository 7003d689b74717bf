#pragma once

#include <QList>
#include <QString>

// A serial device the operator can pick for a port.
struct PortEntry {
    QString device;      // the path to open: /dev/ttyUSB0, or a stable /dev/serial/by-id/... link
    QString description; // what the system says of it: "FT232R USB UART (FTDI)"; may be empty
};

// Where the system keeps a name for each USB serial adapter that survives a reboot and a change
// of socket.
inline const QString stableNamesFolder = QStringLiteral("/dev/serial/by-id");

// The system's serial ports, then the stable name of each that has one in `byIdFolder`, with
// the description of the port it leads to; sorted within each group.
[[nodiscard]] QList<PortEntry> serialPortEntries(const QString &byIdFolder = stableNamesFolder);
