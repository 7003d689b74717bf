#include "notices/notice_board.h"

#include "notices/desktop_notifications.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

const QString title = QStringLiteral("Ricevitore");
constexpr int gap = 8;

} // namespace

QPoint placeNoticeBox(const QRect &window, const QSize &box, const QRect &available, int stacked)
{
    const int step = box.height() + gap;
    const int top = std::clamp(window.top() + stacked * step, available.top(),
                               std::max(available.top(), available.bottom() + 1 - box.height()));
    const int left = std::clamp(window.left() + stacked * step, available.left(),
                                std::max(available.left(), available.right() + 1 - box.width()));
    // Right of the window, then left of it, then under it, then over it.
    if (window.right() + 1 + gap + box.width() <= available.right() + 1)
        return {window.right() + 1 + gap, top};
    if (window.left() - gap - box.width() >= available.left())
        return {window.left() - gap - box.width(), top};
    if (window.bottom() + (stacked + 1) * step <= available.bottom())
        return {left, window.bottom() + 1 + gap + stacked * step};
    if (window.top() - (stacked + 1) * step >= available.top())
        return {left, window.top() - (stacked + 1) * step};
    // No side has room: the corner farthest from the window's centre.
    const QPoint centre = window.center();
    const int x = centre.x() < available.center().x() ? available.right() + 1 - box.width()
                                                       : available.left();
    const int y = centre.y() < available.center().y() ? available.bottom() + 1 - box.height()
                                                       : available.top();
    return {x, y};
}

NoticeBoard::NoticeBoard(QWidget *window, DesktopNotifications *desktop, QObject *parent)
    : QObject(parent), window_(window), desktop_(desktop)
{
}

NoticeBoard::~NoticeBoard()
{
    for (const Shown &shown : std::as_const(shown_)) {
        if (shown.box)
            shown.box->deleteLater();
        if (shown.id != 0 && desktop_)
            desktop_->close(shown.id);
    }
}

QList<QMessageBox *> NoticeBoard::boxes() const
{
    QList<QMessageBox *> list;
    for (const Shown &shown : shown_)
        if (shown.box)
            list << shown.box.data();
    return list;
}

void NoticeBoard::tell(const Notice &notice)
{
    if (notice.ended) {
        const bool wasShown = shown_.contains(notice.cause);
        withdraw(notice.cause);
        // An end of nothing told is no news.
        if (wasShown && !notice.text.isEmpty())
            show(notice, true);
        return;
    }
    show(notice, false);
}

void NoticeBoard::withdraw(const QString &cause)
{
    const auto found = shown_.find(cause);
    if (found == shown_.end())
        return;
    if (found->id != 0 && desktop_)
        desktop_->close(found->id);
    if (found->box)
        found->box->close();
    shown_.erase(found);
}

void NoticeBoard::show(const Notice &notice, bool brief)
{
    if (!shown_.contains(notice.cause))
        shown_[notice.cause].serial = ++serials_;
    Shown &shown = shown_[notice.cause];
    shown.generation = ++generation_;
    if (!desktop_ || !desktop_->hasBus()) {
        showBox(notice.cause, notice.text, brief);
        return;
    }
    shown.text = notice.text;
    shown.brief = brief;
    // Until the server has said which notification it showed, the next one could only be a
    // second beside it: it waits for that answer and then takes the first one's place.
    if (!shown.awaiting)
        send(notice.cause);
}

void NoticeBoard::send(const QString &cause)
{
    Shown &shown = shown_[cause];
    DesktopNotifications::Request request;
    request.replaces = shown.id;
    request.summary = title;
    request.body = shown.text;
    request.hints.insert(QStringLiteral("urgency"), shown.brief
                                                        ? DesktopNotifications::urgencyLow
                                                        : DesktopNotifications::urgencyNormal);
    request.hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // A trouble stays until it ends; the word that it ended goes by itself.
    request.expireTimeout = shown.brief ? -1 : 0;
    shown.awaiting = true;
    const quint64 serial = shown.serial;
    const quint64 generation = shown.generation;
    // The answer comes while the desktop's connection lives, which may be longer than the
    // board: a notice shown after the board went is withdrawn at once.
    desktop_->notify(request, [board = QPointer<NoticeBoard>(this), desktop = desktop_.data(),
                               cause, serial, generation](std::optional<uint> id) {
        if (!board) {
            if (id)
                desktop->close(*id);
            return;
        }
        board->answered(cause, serial, generation, id);
    });
}

void NoticeBoard::answered(const QString &cause, quint64 serial, quint64 generation,
                           std::optional<uint> id)
{
    const auto found = shown_.find(cause);
    if (found == shown_.end() || found->serial != serial) {
        // Withdrawn while the server answered.
        if (id && desktop_)
            desktop_->close(*id);
        return;
    }
    found->awaiting = false;
    if (!id) {
        // No server answered: a box instead, with what the cause says now.
        showBox(cause, found->text, found->brief);
        return;
    }
    found->id = *id;
    if (found->generation != generation) {
        send(cause); // news came meanwhile
        return;
    }
    if (found->brief)
        shown_.erase(found);
}

void NoticeBoard::showBox(const QString &cause, const QString &text, bool brief)
{
    Shown &shown = shown_[cause];
    QMessageBox *box = shown.box;
    if (!box) {
        box = new QMessageBox(brief ? QMessageBox::Information : QMessageBox::Warning, title, text,
                              QMessageBox::Ok, window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        // A window of its own beside the receiver's, which takes no click meant for it.
        box->setWindowFlag(Qt::Dialog);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        // The operator closed it: nothing of the cause is shown any more. A box closed because
        // its cause ended has made room for what follows already.
        connect(box, &QObject::destroyed, this, [this, cause, box] {
            const auto found = shown_.find(cause);
            if (found != shown_.end() && found->boxIdentity == box && found->id == 0)
                shown_.erase(found);
        });
        shown.box = box;
        shown.boxIdentity = box;
    } else {
        box->setIcon(brief ? QMessageBox::Information : QMessageBox::Warning);
        box->setText(text);
    }
    // A message box takes its size (its text wrapped to suit the screen) as it is shown: it is
    // placed once it has it, before the event loop draws it anywhere.
    box->show();
    if (window_) {
        const QRect frame = window_->frameGeometry();
        const QScreen *screen = window_->screen();
        const QRect available = screen ? screen->availableGeometry() : frame;
        int stacked = 0;
        for (const Shown &other : std::as_const(shown_))
            if (other.box && other.box != box && other.box->isVisible())
                ++stacked;
        box->move(placeNoticeBox(frame, box->frameGeometry().size(), available, stacked));
    }
    if (brief) {
        // Unless a new trouble of the cause has taken the box over meanwhile.
        const quint64 generation = shown.generation;
        QTimer::singleShot(endedBoxMilliseconds, box, [this, cause, box, generation] {
            const auto found = shown_.find(cause);
            if (found != shown_.end() && found->generation == generation)
                box->close();
        });
    }
}
