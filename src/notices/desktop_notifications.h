#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The desktop's notification server (org.freedesktop.Notifications on the session bus), asked
// without ever waiting for it: every call returns at once and its answer comes back through a
// callback. Where there is no session bus or no server, a call's answer is "none", and nothing
// else happens. It keeps the ids of every notification the server showed and nobody closed
// since, so that closeAll() at the program's end leaves nothing of it on the desktop.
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

    // The "urgency" hint's values. The Notifications protocol types the hint as a byte: a server
    // takes no other type for it (an int32 is drawn as normal), so it goes out as uchar.
    static constexpr uchar urgencyLow = 0;
    static constexpr uchar urgencyNormal = 1;
    static constexpr uchar urgencyCritical = 2;
    [[nodiscard]] static QVariant urgency(uchar level) { return QVariant::fromValue(level); }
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

    // For the program's end: closes every notification shown and not closed since, including
    // those whose showing is still to be answered, and returns once the server has taken the
    // closes, or after `milliseconds` at most. Blocks, so that nothing is lost with the process;
    // from then on nothing more is shown. Needs no event loop (it runs after the last one).
    void closeAll(int milliseconds);

    // The notifications shown and not closed since, as far as this side knows; for tests.
    [[nodiscard]] const std::set<uint> &shownIds() const { return shown_; }

signals:
    // The operator chose `action` (a key of the request's actions) on notification `id`.
    void actionInvoked(uint id, const QString &action);
    // The server took notification `id` away by itself (it expired, the operator dismissed
    // it), as its NotificationClosed signal says; not for a close asked for here.
    void closed(uint id);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    // Forgets the calls answered already that nothing waits on.
    void pruneCloses();

    QDBusConnection bus_;
    std::set<uint> shown_;
    // Showings asked for and not yet answered, by a number of their own; closes on their way.
    std::map<quint64, QDBusPendingCall> notifying_;
    quint64 nextCall_ = 0;
    std::vector<QDBusPendingCall> closing_;
    bool ended_ = false;
    // A server that has not answered by then is taken for none: the notice goes elsewhere.
    int answerMilliseconds_ = 3000;
};
