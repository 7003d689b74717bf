#include "child_process.h"

#include <csignal>

#include <sys/wait.h>

bool signalChild(QProcess &child, int signal)
{
    if (child.state() != QProcess::Running)
        return false;
    const auto pid = static_cast<pid_t>(child.processId());
    if (pid <= 0)
        return false;
    // QProcess learns of the end only in its event loop. WNOWAIT leaves the child for it to
    // reap; __WALL finds it however it was cloned. A child that has ended (and still is a
    // zombie) is not signalled, and one that is no child of ours any more (reaped) fails the
    // call: either way the pid may be no longer ours to signal.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0)
        return false;
    if (info.si_pid != 0)
        return false;
    return ::kill(pid, signal) == 0;
}
