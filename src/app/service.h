#pragma once

// A station without a desktop: the receiver run by the system's service manager, one instance
// per line, watched from afar through the broker.

#include "app/outlet_set.h"
#include "outlets/frame_outlet.h"
#include "settings/command_line.h"

#include <QString>

#include <optional>

// Runs the receiver as `line` asks, as a service (--service), until it ends, and returns the
// exit status. The window is made, since the decoding reads its controls, but never shown;
// reception starts at once on the chosen port, as if "Ricevi i dati" had been pressed; every
// message goes to stderr for the journal (operator_messages.h), never into a box; the service
// manager hears when reception has begun, the line's state and the broker's, and the
// watchdog's pings (service_manager.h). Ends as "Esci" does (the window's close, which the
// signals of main.cpp ask for) with 0; after a failure that ends it, 1, which a manager
// restarting on failure acts on; 2 when the record or the broker cannot be used.
[[nodiscard]] int runService(const CommandLine &line);

// Qt's own messages on stderr with their priorities for the journal. For a service, before
// the application object is made (the platform plugin speaks as it loads).
void sendQtMessagesToJournal();

// What a service's status line tells.
struct ServiceState {
    QString port;   // "COM 1"
    QString device; // the device behind it
    LineState line = LineState::Closed;
    qint64 frames = 0; // decoded since the start
    std::optional<OutletSet::BrokerState> broker;
};

// The status line, in Italian: "COM 1 (/dev/ttyUSB0): in ricezione, 42 trame decodificate;
// broker mqtt://host:1883 collegato".
[[nodiscard]] QString serviceStatusText(const ServiceState &state);
