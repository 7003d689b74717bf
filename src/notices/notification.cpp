#include "notices/notification.h"

#include <QWidget>

Notification::Notification(DesktopNotifications *desktop, QObject *parent)
    : QObject(parent), desktop_(desktop)
{
    boxTimer_.setSingleShot(true);
    connect(&boxTimer_, &QTimer::timeout, this, [this] {
        if (box_)
            box_->close();
    });
    if (desktop_) {
        connect(desktop_, &DesktopNotifications::actionInvoked, this,
                [this](uint id, const QString &action) {
                    if (id != 0 && id == id_)
                        emit activated(action);
                });
        connect(desktop_, &DesktopNotifications::closed, this, [this](uint id) {
            // While an update is on its way, its answer says where it shows.
            if (id == 0 || id != id_ || call_)
                return;
            id_ = 0;
            known_ = false;
            emit gone();
        });
    }
}

Notification::~Notification()
{
    if (call_)
        closeWhenAnswered();
    else if (id_ != 0 && desktop_)
        desktop_->close(id_);
    closeBox();
}

void Notification::enableBox(QWidget *parent)
{
    boxEnabled_ = true;
    boxParent_ = parent;
}

void Notification::update()
{
    // The box's time counts from the latest words: a trouble that takes over the box of an
    // end keeps it.
    if (box_)
        startBoxTimer();
    // Until the server has said which notification it showed, the next one could only be a
    // second beside it.
    if (call_) {
        queued_ = true;
        return;
    }
    send();
}

void Notification::close()
{
    queued_ = false;
    known_ = false;
    if (call_) {
        closeWhenAnswered();
    } else {
        if (id_ != 0 && desktop_)
            desktop_->close(id_);
        id_ = 0;
    }
    closeBox();
}

void Notification::send()
{
    queued_ = false;
    if (replaceOnly_ && !known_ && !box_)
        return;
    if (!desktop_ || !desktop_->hasBus()) {
        showBox();
        return;
    }
    DesktopNotifications::Request request = content_;
    request.replaces = id_;
    auto call = std::make_shared<Call>();
    call->replaces = id_;
    // Set before asking: an answer may come at once.
    call_ = call;
    // The answer comes while the desktop's connection lives, which may be longer than this
    // object.
    desktop_->notify(request, [self = QPointer<Notification>(this), desktop = desktop_,
                               call](std::optional<uint> id) {
        if (self && self->call_ == call) {
            self->answered(id);
            return;
        }
        if (call->closeOnAnswer)
            closeAnswered(desktop, *call, id);
    });
}

void Notification::closeWhenAnswered()
{
    call_->closeOnAnswer = true;
    // Closed now, so that nothing said after this shows before it goes; the answer may yet
    // name another.
    if (call_->replaces != 0 && !call_->replacedClosed && desktop_) {
        desktop_->close(call_->replaces);
        call_->replacedClosed = true;
    }
}

void Notification::closeAnswered(DesktopNotifications *desktop, const Call &call,
                                 std::optional<uint> id)
{
    const uint shownAt = id.value_or(0) != 0 ? *id : call.replaces;
    if (shownAt != 0 && desktop && !(call.replacedClosed && shownAt == call.replaces))
        desktop->close(shownAt);
}

void Notification::answered(std::optional<uint> id)
{
    const std::shared_ptr<Call> call = std::move(call_);
    if (call->closeOnAnswer) {
        closeAnswered(desktop_, *call, id);
        id_ = 0;
        known_ = false;
        if (queued_)
            send();
        return;
    }
    if (!id) {
        // No server took it: the box, with what it says now. The id stays, as the server may
        // still show the words before there; without a box, the desktop is asked again for
        // what came meanwhile.
        known_ = false;
        if (boxEnabled_) {
            queued_ = false;
            showBox();
        } else if (queued_) {
            send();
        }
        return;
    }
    id_ = *id;
    known_ = id_ != 0;
    // Shown on the desktop: a box from a time without a server would only say it twice.
    if (known_)
        closeBox();
    if (queued_) {
        send();
        return;
    }
    emit shown();
}

void Notification::showBox()
{
    if (!boxEnabled_)
        return;
    if (!box_) {
        box_ =
            new QMessageBox(boxIcon_, content_.summary, content_.body, QMessageBox::Ok, boxParent_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setModal(false);
        // A window of its own beside the parent, which takes no click meant for it.
        box_->setWindowFlag(Qt::Dialog);
        box_->setAttribute(Qt::WA_ShowWithoutActivating);
        connect(box_, &QObject::destroyed, this, [this] {
            boxTimer_.stop();
            emit boxClosed();
        });
    } else {
        box_->setIcon(boxIcon_);
        box_->setWindowTitle(content_.summary);
        box_->setText(content_.body);
    }
    // A message box takes its size (its text wrapped to suit the screen) as it is shown: whoever
    // places it does so once it has it, before the event loop draws it anywhere.
    box_->show();
    startBoxTimer();
    emit boxShown(box_);
}

void Notification::closeBox()
{
    boxTimer_.stop();
    if (!box_)
        return;
    // Closed here, so not news for anyone.
    disconnect(box_, &QObject::destroyed, this, nullptr);
    box_->close();
    box_ = nullptr;
}

void Notification::startBoxTimer()
{
    if (boxTimeout_ > 0)
        boxTimer_.start(boxTimeout_);
    else
        boxTimer_.stop();
}
