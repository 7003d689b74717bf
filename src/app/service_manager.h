#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// What a service tells the system's service manager on its notification socket (sd_notify):
// that it is ready, a status line for `systemctl status`, that it is still alive at the pace
// the manager's watchdog asks for, and that it is stopping. Without NOTIFY_SOCKET (started by
// hand, or by a manager that does not listen) nothing is sent and nothing fails.
class ServiceManager final : public QObject {
    Q_OBJECT

public:
    explicit ServiceManager(QObject *parent = nullptr);
    ~ServiceManager() override;

    // Once reception has begun: the manager's start is over (Type=notify). Only the first call
    // sends.
    void ready(const QString &status);
    // The status line, sent when it differs from the one sent last.
    void setStatus(const QString &status);
    // The end has begun; the watchdog is no longer fed.
    void stopping();

    [[nodiscard]] bool isReady() const { return ready_; }
    // The pace of the watchdog's pings: half the manager's interval (WATCHDOG_USEC), or zero
    // when it watches nothing.
    [[nodiscard]] std::chrono::microseconds watchdogPace() const { return pace_; }

private:
    [[nodiscard]] static QByteArray statusLine(const QString &status);
    void send(const QByteArray &state);

    // The pings come from the event loop, which every wait of the receiver runs: a receiver
    // stuck anywhere stops them, and the manager restarts it.
    QTimer watchdog_;
    std::chrono::microseconds pace_{0};
    QString status_;
    bool ready_ = false;
    bool stopping_ = false;
};
