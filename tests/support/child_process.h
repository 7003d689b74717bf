#pragma once

#include <QProcess>

// Sends `signal` to the test's child process, and to nothing else: only while QProcess has it
// running, by a pid that is a real one (a process that has ended has pid 0, and a signal to
// pid 0 goes to the test's whole process group, ctest with it) and that has not ended yet (a
// pid already reaped may name another process by now). Returns whether the signal went.
[[nodiscard]] bool signalChild(QProcess &child, int signal);
