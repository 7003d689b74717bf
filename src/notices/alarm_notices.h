#pragma once

#include "notices/desktop_notifications.h"
#include "notices/notification.h"
#include "outlets/frame_outlet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class QWidget;

// The summary of an alarm's notifications, for lamp `lamp` (1 to 8), at `station`: what and
// where ("Allarme 3 — linea-1", "Allarme 3 rientrato — linea-1").
[[nodiscard]] QString alarmSummary(int lamp, bool ended, const QString &station);
// Its body: the reading of the lamp's data field as the field shows it, the port and the time
// (local), "Dato 3: 50.2\nPorta COM 1, ore 14:02:11".
[[nodiscard]] QString alarmBody(int lamp, const FrameRecord &record);

// An alarm's onset and end reach the operator outside the window, as its lamp shows them
// (lampLitAfter): when the lamp lights, a critical desktop notification "Allarme N — station"
// that stays until it is dealt with, and the window manager's urgency hint on the window; when
// the lamp goes out (an "x"; any other code keeps it lit), the same notification becomes
// "Allarme N rientrato — station". Its action "Mostra" brings the window to the front. Its
// notifications go with it: nobody would deal with them afterwards. Without a notification
// server only the urgency hint is left: nothing is told twice.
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
