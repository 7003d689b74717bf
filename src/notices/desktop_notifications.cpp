/*
 * Sends notifications to the desktop's server over D-Bus and keeps track of what is left on the
 * screen. A showing waits in `notifying_` until its answer brings an id, which then lives in
 * `shown_` until close() or the server's own closing signal takes it out. closeAll() comes last:
 * it sets `ended_`, after which notify() and close() do nothing, and blocks while it closes what
 * remains.
 */
#include "notices/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage closeCall(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    return call;
}

// At least 1 ms: a deadline that has passed reports 0 and one that never expires reports -1, which
// as a call timeout would make QtDBus use its own default.
int remaining(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

} // namespace

const QString DesktopNotifications::applicationName = QStringLiteral("Ricevitore");
const QString DesktopNotifications::desktopEntry = QStringLiteral("it.ricevitore.Ricevitore");

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus))
{
    if (!bus_.isConnected())
        return;
    // The slots are looked up by name and argument types at run time, so a changed signature would
    // still compile but no longer receive the signal.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const Request &request, Answer answer)
{
    // Ended: whatever would show now would stay after the program.
    if (ended_)
        return;
    if (!bus_.isConnected()) {
        // Answered before notify() returns, so a caller must have its own state ready before it
        // calls.
        if (answer)
            answer(std::nullopt);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints = request.hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    // The order and the types are those of the Notify method: uint for the replaced id, int for
    // the timeout.
    call << applicationName << request.replaces << QString() << request.summary << request.body
         << request.actions << hints << request.expireTimeout;
    const QDBusPendingCall pending = bus_.asyncCall(call, answerMilliseconds_);
    // The server's id is unknown until the answer, so the call is filed under a number of its own.
    const quint64 key = nextCall_++;
    notifying_.emplace(key, pending);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, answer = std::move(answer)](QDBusPendingCallWatcher *done) {
                const QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                notifying_.erase(key);
                const std::optional<uint> id =
                    reply.isError() ? std::nullopt : std::optional<uint>(reply.value());
                // Closed at the end meanwhile: the answer changes nothing any more.
                if (ended_)
                    return;
                // An id of 0 counts as nothing shown, just as a failed call does.
                if (id.value_or(0) != 0)
                    shown_.insert(*id);
                if (answer)
                    answer(id);
            });
}

void DesktopNotifications::close(uint id)
{
    if (!bus_.isConnected() || id == 0 || ended_)
        return;
    // Forgotten before the server confirms, so that its closing signal finds no such id and
    // `closed` is not emitted for a close asked for here.
    shown_.erase(id);
    pruneCloses();
    // Nothing to do with the answer: a notification already gone is no trouble. Kept, so that
    // closeAll() can see it through before the process goes.
    closing_.push_back(bus_.asyncCall(closeCall(id), answerMilliseconds_));
}

void DesktopNotifications::closeAll(int milliseconds)
{
    if (ended_)
        return;
    ended_ = true;
    if (!bus_.isConnected())
        return;
    // One deadline for all the waits: of 1000 ms, a barrier answered after 400 leaves the closes
    // about 600.
    const QDeadlineTimer deadline(milliseconds);
    // The server answers one connection's calls in turn: once it has answered a call made now,
    // it has answered every showing asked before, and the ids of those it showed are here.
    if (!notifying_.empty()) {
        QDBusMessage barrier = QDBusMessage::createMethodCall(
            service, path, interface, QStringLiteral("GetServerInformation"));
        QDBusPendingCall(bus_.asyncCall(barrier, remaining(deadline))).waitForFinished();
        for (const auto &[key, pending] : notifying_) {
            if (!pending.isFinished())
                continue;
            // Read from the pending call itself, since the watchers report through an event loop
            // that may no longer run.
            const QDBusPendingReply<uint> reply = pending;
            if (!reply.isError() && reply.value() != 0)
                shown_.insert(reply.value());
        }
    }
    // All closes are sent before the first wait, so their timeouts run side by side instead of
    // adding up.
    std::vector<QDBusPendingCall> calls;
    calls.reserve(shown_.size());
    for (uint id : shown_)
        calls.push_back(bus_.asyncCall(closeCall(id), remaining(deadline)));
    shown_.clear();
    // The closes asked before these were answered before them, or the server answers nothing.
    if (calls.empty() && !closing_.empty()) {
        QDBusMessage barrier = QDBusMessage::createMethodCall(
            service, path, interface, QStringLiteral("GetServerInformation"));
        calls.push_back(bus_.asyncCall(barrier, remaining(deadline)));
    }
    for (QDBusPendingCall &call : calls)
        call.waitForFinished();
    closing_.clear();
    notifying_.clear();
}

void DesktopNotifications::pruneCloses()
{
    std::erase_if(closing_, [](const QDBusPendingCall &call) { return call.isFinished(); });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // Passed on without a check of the id; Notification compares it with its own.
    emit actionInvoked(id, action);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    // Only an id still in `shown_` is news: the rest were closed from here or never recorded here.
    Q_UNUSED(reason)
    if (shown_.erase(id) == 0)
        return;
    emit closed(id);
}
