#pragma once

#include "app/command_line.h"

#include <functional>

class QTranslator;

// Shows one message to the operator.
using Reporter = std::function<void(const QString &message)>;

// Runs the receiver as `line` asks, until it ends, and returns the exit status: 0 after "Esci"
// or a closed window, 1 after a port failure, 2 when the record or the broker settings cannot
// be used (refused before the window opens). `failure` tells a refusal or a port failure,
// `notice` a trouble that does not stop reception (a record that can no longer be written,
// frames dropped for a broker long away); without them each is a message box, the notice one
// that does not wait for the operator. Both are also written to stderr.
[[nodiscard]] int runReceiver(const CommandLine &line, Reporter failure = {}, Reporter notice = {});

// Loads Qt's own Italian texts (a field's context menu, the command line's messages) into
// `translator` and installs it: the whole window is Italian, whatever the system's language.
void speakItalian(QTranslator &translator);
