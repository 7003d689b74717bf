#pragma once

#include "notices/desktop_notifications.h"
#include "notices/notification.h"
#include "notices/operator_messages.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QMessageBox;
class QWidget;

// The notices of a running station: each goes to the desktop's notification server where one
// answers, otherwise into a box beside the window that never blocks it: to its right, else to
// its left, else under it, else over it, each box under those shown before it, keeping its size
// (placeBesideWindow). Each cause has one notification, whose summary says what and where
// ("Linea seriale interrotta — linea-1"): a notice of the cause takes the place of what it said
// before, never a second one beside it. A notice whose cause has ended is withdrawn (the
// notification closed or the box closed), or, where it has a short text of its own, that text
// takes its place for a while.
class NoticeBoard final : public QObject {
    Q_OBJECT

public:
    // `desktop` may be null: boxes only.
    NoticeBoard(QWidget *window, DesktopNotifications *desktop, QObject *parent = nullptr);
    // Its notices go with it: once it is gone nobody would withdraw them.
    ~NoticeBoard() override;

    void tell(const Notice &notice);
    // The station named in every summary; empty, none.
    void setStation(const QString &station) { station_ = station; }

    // The boxes shown now, for the operator's end and for tests.
    [[nodiscard]] QList<QMessageBox *> boxes() const;

    // How long a box saying that a trouble has ended stays.
    static constexpr int endedBoxMilliseconds = 8000;

private:
    struct Shown {
        std::unique_ptr<Notification> notification;
    };
    void show(const Notice &notice, bool brief);
    [[nodiscard]] QString summaryOf(const Notice &notice) const;
    Notification *notificationOf(const QString &cause);
    // Nothing of `cause` is shown any more that the board would withdraw.
    void forget(const QString &cause);
    void place(QMessageBox *box);

    QPointer<QWidget> window_;
    QPointer<DesktopNotifications> desktop_;
    QString station_;
    std::map<QString, Shown> shown_;
};
