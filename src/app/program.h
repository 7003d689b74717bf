#pragma once

#include "notices/operator_messages.h"
#include "settings/command_line.h"

class QTranslator;

// Runs the receiver as `line` asks, until it ends, and returns the exit status: 0 after "Esci"
// or a closed window, 1 after a port failure, 2 when the record or the broker settings cannot
// be used (refused before the window opens). Where `messages` has no failure or no notice
// reporter, it is a message box, the notice's one that does not wait for the operator. Every
// message is also written to stderr.
[[nodiscard]] int runReceiver(const CommandLine &line, OperatorMessages messages = {});

// Loads Qt's own Italian texts (a field's context menu, the command line's messages) into
// `translator` and installs it: the whole window is Italian, whatever the system's language.
void speakItalian(QTranslator &translator);
