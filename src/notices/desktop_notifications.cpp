#include "notices/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

const QString DesktopNotifications::applicationName = QStringLiteral("Ricevitore");
const QString DesktopNotifications::desktopEntry = QStringLiteral("it.ricevitore.Ricevitore");

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus))
{
    if (!bus_.isConnected())
        return;
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
}

void DesktopNotifications::notify(const Request &request, Answer answer)
{
    if (!bus_.isConnected()) {
        if (answer)
            answer(std::nullopt);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints = request.hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call << applicationName << request.replaces << QString() << request.summary << request.body
         << request.actions << hints << request.expireTimeout;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, answerMilliseconds_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answer = std::move(answer)](QDBusPendingCallWatcher *done) {
                const QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                if (!answer)
                    return;
                if (reply.isError())
                    answer(std::nullopt);
                else
                    answer(reply.value());
            });
}

void DesktopNotifications::close(uint id)
{
    if (!bus_.isConnected() || id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // Nothing to do with the answer: a notification already gone is no trouble.
    bus_.asyncCall(call, answerMilliseconds_);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    emit actionInvoked(id, action);
}
