#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The desktop's notification server (org.freedesktop.Notifications on the session bus), asked
// without ever waiting for it: every call returns at once and its answer comes back through a
// callback. Where there is no session bus or no server, a call's answer is "none", and nothing
// else happens.
class DesktopNotifications final : public QObject {
    Q_OBJECT

public:
    struct Request {
        // The notification this one takes the place of, or 0 for a new one.
        uint replaces = 0;
        QString summary;
        QString body;
        // Pairs of key and label, as the server takes them.
        QStringList actions;
        QVariantMap hints;
        // Milliseconds; -1 leaves it to the server, 0 keeps it until the operator closes it.
        int expireTimeout = -1;
    };
    // The server's id for the notification shown, or none when no server showed it.
    using Answer = std::function<void(std::optional<uint> id)>;

    static constexpr int urgencyLow = 0;
    static constexpr int urgencyNormal = 1;
    static constexpr int urgencyCritical = 2;
    // The application's name in every notification, and the desktop entry it belongs to.
    static const QString applicationName;
    static const QString desktopEntry;

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    // Whether a session bus is there at all: without one every answer is "none".
    [[nodiscard]] bool hasBus() const { return bus_.isConnected(); }

    // How long the server has for an answer before it is taken for none.
    void setAnswerMilliseconds(int milliseconds) { answerMilliseconds_ = milliseconds; }

    void notify(const Request &request, Answer answer = {});
    void close(uint id);

signals:
    // The operator chose `action` (a key of the request's actions) on notification `id`.
    void actionInvoked(uint id, const QString &action);

private slots:
    void onActionInvoked(uint id, const QString &action);

private:
    QDBusConnection bus_;
    // A server that has not answered by then is taken for none: the notice goes elsewhere.
    int answerMilliseconds_ = 3000;
};
