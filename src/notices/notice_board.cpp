#include "notices/notice_board.h"

#include "notices/desktop_notifications.h"
#include "window/placement.h"

#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace {

// A notice that names nothing of its own is still the program's.
const QString programName = QStringLiteral("Ricevitore");

} // namespace

NoticeBoard::NoticeBoard(QWidget *window, DesktopNotifications *desktop, QObject *parent)
    : QObject(parent), window_(window), desktop_(desktop)
{
}

// Each notification withdraws what it shows as it goes.
NoticeBoard::~NoticeBoard() = default;

QList<QMessageBox *> NoticeBoard::boxes() const
{
    QList<QMessageBox *> list;
    for (const auto &[cause, shown] : shown_)
        if (QMessageBox *box = shown.notification->box())
            list << box;
    return list;
}

void NoticeBoard::tell(const Notice &notice)
{
    if (notice.ended) {
        const auto found = shown_.find(notice.cause);
        // An end of nothing told is no news.
        if (found == shown_.end())
            return;
        if (notice.text.isEmpty()) {
            found->second.notification->close();
            shown_.erase(found);
            return;
        }
        // In the trouble's place: one notification for the cause from its first word to its
        // last, also when the trouble comes back while the word that it ended is shown.
        show(notice, true);
        return;
    }
    show(notice, false);
}

QString NoticeBoard::summaryOf(const Notice &notice) const
{
    const QString what = notice.title.isEmpty() ? programName : notice.title;
    return station_.isEmpty() ? what : QStringLiteral("%1 \u2014 %2").arg(what, station_);
}

void NoticeBoard::show(const Notice &notice, bool brief)
{
    Notification *notification = notificationOf(notice.cause);
    notification->setSummary(summaryOf(notice));
    notification->setBody(notice.text);
    const uchar urgency = brief           ? DesktopNotifications::urgencyLow
                          : notice.urgent ? DesktopNotifications::urgencyCritical
                                          : DesktopNotifications::urgencyNormal;
    notification->setHint(QStringLiteral("urgency"), DesktopNotifications::urgency(urgency));
    notification->setHint(QStringLiteral("category"), QStringLiteral("device"));
    // A trouble stays until it ends; the word that it ended goes by itself.
    notification->setExpireTimeout(brief ? -1 : 0);
    notification->setBoxIcon(brief ? QMessageBox::Information : QMessageBox::Warning);
    notification->setBoxTimeout(brief ? endedBoxMilliseconds : 0);
    notification->update();
}

Notification *NoticeBoard::notificationOf(const QString &cause)
{
    Shown &shown = shown_[cause];
    if (shown.notification)
        return shown.notification.get();
    shown.notification = std::make_unique<Notification>(desktop_);
    Notification *notification = shown.notification.get();
    notification->enableBox(window_);
    connect(notification, &Notification::boxShown, this, &NoticeBoard::place);
    // The operator closed the box, or the word that a trouble ended has gone: nothing of the
    // cause is shown any more.
    connect(notification, &Notification::boxClosed, this, [this, cause, notification] {
        if (notification->id() == 0 && !notification->isWaiting())
            forget(cause);
    });
    // The same on the desktop: the server let the word of an end expire, or the operator
    // dismissed the notice. What comes of the cause next is news of its own.
    connect(notification, &Notification::gone, this, [this, cause] { forget(cause); });
    return notification;
}

void NoticeBoard::forget(const QString &cause)
{
    const auto found = shown_.find(cause);
    if (found == shown_.end())
        return;
    // Told from within the notification's own signal: it goes once that is over.
    Notification *notification = found->second.notification.release();
    shown_.erase(found);
    disconnect(notification, nullptr, this, nullptr);
    notification->deleteLater();
}

void NoticeBoard::place(QMessageBox *box)
{
    if (!window_)
        return;
    const QRect frame = window_->frameGeometry();
    const QScreen *screen = window_->screen();
    const QRect available = screen ? screen->availableGeometry() : frame;
    int stacked = 0;
    for (const QMessageBox *other : boxes())
        if (other != box && other->isVisible())
            ++stacked;
    box->move(placeBesideWindow(frame, box->frameGeometry().size(), available, {stacked, false})
                  .topLeft());
}
