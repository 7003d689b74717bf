#include "child_process.h"

#include <cerrno>
#include <csignal>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the process `idType`/`id` names is a child of ours that has not ended: WNOWAIT leaves
// it for QProcess to reap (it learns of the end only in its event loop), __WALL finds it however
// it was cloned. An ended child (a zombie still) and one already reaped (no child of ours any
// more) both say no.
bool isLiveChild(idtype_t idType, id_t id)
{
    siginfo_t info{};
    return ::waitid(idType, id, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
           info.si_pid == 0;
}

} // namespace

bool signalChild(QProcess &child, int signal)
{
    if (child.state() != QProcess::Running)
        return false;
    const auto pid = static_cast<pid_t>(child.processId());
    if (pid <= 0)
        return false;
    // Through a descriptor of the process itself: checked and signalled as one process, so
    // that a child reaped between the check and the signal makes the signal fail instead of
    // reaching whatever took its pid since.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        // A kernel without process descriptors (before 5.3): the pid, checked just before.
        return errno == ENOSYS && isLiveChild(P_PID, static_cast<id_t>(pid)) &&
               ::kill(pid, signal) == 0;
    }
    const bool sent = isLiveChild(P_PIDFD, static_cast<id_t>(process)) &&
                      ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
    ::close(process);
    return sent;
}
