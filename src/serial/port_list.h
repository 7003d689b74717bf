#pragma once

#include "serial/port_entry.h"

#include <QList>
#include <QString>

// Where the system keeps a name for each USB serial adapter that survives a reboot and a change
// of socket.
inline const QString stableNamesFolder = QStringLiteral("/dev/serial/by-id");

// One walk over the system's serial ports and the stable names in `byIdFolder`: the ports,
// each with the stable names that lead to it, then every stable name whose device is there
// (a port the system lists or not, as a pseudo-terminal), each with what its device is; sorted
// by device within each group.
[[nodiscard]] QList<PortEntry> serialPorts(const QString &byIdFolder = stableNamesFolder);

// The ports of `entries` (not their stable names), one per line under a header, in aligned
// columns: device, description, manufacturer, serial number, USB vendor:product, and the
// port's stable names; or a line that says there is none.
[[nodiscard]] QString portListText(const QList<PortEntry> &entries);

// portListText() of the system's ports, with the stable names in `byIdFolder`.
[[nodiscard]] QString listSerialPorts(const QString &byIdFolder = stableNamesFolder);
