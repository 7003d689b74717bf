#pragma once

#include "notices/desktop_notifications.h"
#include "notices/notification.h"
#include "outlets/frame_outlet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class QWidget;

// The summary and body of an alarm's notifications, for lamp `lamp` (1 to 8).
[[nodiscard]] QString alarmSummary(int lamp, bool ended);
[[nodiscard]] QString alarmBody(const QString &station, const QString &port, const QDateTime &time);

// An alarm's onset and end reach the operator outside the window, as its lamp shows them
// (lampLitAfter): when the lamp lights, a critical desktop notification "Allarme N" that stays
// until it is dealt with, and the window manager's urgency hint on the window; when the lamp
// goes out (an "x"; any other code keeps it lit), the same notification becomes
// "Allarme N rientrato". Its action "Mostra" brings the window to the
// front. Without a notification server only the urgency hint is left: nothing is told twice.
class AlarmNotices final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    AlarmNotices(DesktopNotifications *desktop, QWidget *window, QString station,
                 QObject *parent = nullptr);

    void put(const FrameRecord &record) override;
    // Off, the alarms are still followed, so that turning it on again tells no old onset.
    void setNotifying(bool on) { notifying_ = on; }
    void setStation(const QString &station) { station_ = station; }

    // The notification of lamp `lamp` (1 to 8), for tests.
    [[nodiscard]] const Notification *notification(int lamp) const
    {
        return alarms_[size_t(lamp - 1)].notification;
    }

private:
    struct Alarm {
        bool on = false;
        bool onsetTold = false; // the last thing told of it was its onset
        QString body;           // of the latest change
        Notification *notification = nullptr;
    };
    void notify(int lamp);
    void showWindow();

    QPointer<QWidget> window_;
    QString station_;
    bool notifying_ = true;
    std::array<Alarm, 8> alarms_{};
};
