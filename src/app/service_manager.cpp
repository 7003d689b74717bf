#include "app/service_manager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <limits>

ServiceManager::ServiceManager(QObject *parent) : QObject(parent)
{
    uint64_t interval = 0;
    if (sd_watchdog_enabled(0, &interval) <= 0 || interval == 0)
        return;
    pace_ = std::chrono::microseconds(interval / 2);
    // A timer's interval is in milliseconds; a watchdog of a millisecond or two is a test's.
    const auto milliseconds = std::max<std::chrono::milliseconds::rep>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(pace_).count());
    watchdog_.setInterval(static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(milliseconds, std::numeric_limits<int>::max())));
    connect(&watchdog_, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
    watchdog_.start();
}

ServiceManager::~ServiceManager() = default;

void ServiceManager::ready(const QString &status)
{
    if (ready_ || stopping_)
        return;
    ready_ = true;
    status_ = status;
    send("READY=1\n" + statusLine(status));
}

void ServiceManager::setStatus(const QString &status)
{
    if (status == status_)
        return;
    status_ = status;
    send(statusLine(status));
}

QByteArray ServiceManager::statusLine(const QString &status)
{
    // One line: the manager takes the next line for another assignment.
    return "STATUS=" + status.simplified().toUtf8();
}

void ServiceManager::stopping()
{
    if (stopping_)
        return;
    stopping_ = true;
    watchdog_.stop();
    send("STOPPING=1");
}

void ServiceManager::send(const QByteArray &state)
{
    // A manager that does not take the message is no reason to stop receiving: the
    // watchdog, if it is on, says what it thinks of that.
    (void)sd_notify(0, state.constData());
}
