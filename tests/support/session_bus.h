#pragma once

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// A private session bus (dbus-daemon --session) for one test, ended with it.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // Starts the daemon; false with the reason in errorText() (dbus-daemon missing, say).
    [[nodiscard]] bool start();
    [[nodiscard]] QString address() const { return address_; }
    [[nodiscard]] QString errorText() const { return errorText_; }
    // A connection of the test's own to the bus, under `name`.
    [[nodiscard]] QDBusConnection connect(const QString &name) const;

private:
    QProcess daemon_;
    QString address_;
    QString errorText_;
};

// The recording notification server of the tests on `bus`: every call it took, in order.
class RecordingNotificationServer {
public:
    explicit RecordingNotificationServer(const SessionBus &bus);
    ~RecordingNotificationServer();
    RecordingNotificationServer(const RecordingNotificationServer &) = delete;
    RecordingNotificationServer &operator=(const RecordingNotificationServer &) = delete;

    // Starts it and waits until it owns the service name.
    [[nodiscard]] bool start();
    // The calls taken so far ("call" is "Notify" or "CloseNotification").
    [[nodiscard]] QList<QJsonObject> calls();
    // Only the Notify calls.
    [[nodiscard]] QList<QJsonObject> notifications();
    // The operator chooses `action` on notification `id`.
    void invoke(uint id, const QString &action);
    // The operator dismisses notification `id` (the server says it closed it).
    void dismiss(uint id);

private:
    QProcess process_;
    QString address_;
    QList<QJsonObject> calls_;
    QByteArray partial_;
    bool ready_ = false;
};
