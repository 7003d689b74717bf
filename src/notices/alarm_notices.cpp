#include "notices/alarm_notices.h"

#include "notices/desktop_notifications.h"

#include "acquisition/frame_decoder.h"
#include "acquisition/lamp_rule.h"

#include <QApplication>
#include <QDateTime>
#include <QWidget>

QString alarmSummary(int lamp, bool ended, const QString &station)
{
    const QString what = ended ? QStringLiteral("Allarme %1 rientrato").arg(lamp)
                               : QStringLiteral("Allarme %1").arg(lamp);
    return station.isEmpty() ? what : QStringLiteral("%1 \u2014 %2").arg(what, station);
}

QString alarmBody(int lamp, const FrameRecord &record)
{
    return QStringLiteral("Dato %1: %2\nPorta %3, ore %4")
        .arg(lamp)
        .arg(formatReading(record.codes[size_t(lamp - 1)], QLocale::system()), record.port,
             record.time.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

AlarmNotices::AlarmNotices(DesktopNotifications *desktop, QWidget *window, QString station,
                           QObject *parent)
    : QObject(parent), window_(window), station_(std::move(station))
{
    for (Alarm &alarm : alarms_) {
        // No box: without a server the urgency hint is what is left. Nobody would deal with an
        // alarm left on the desktop once its receiver has gone, nor end it: it goes with it.
        alarm.notification = new Notification(desktop, this);
        alarm.notification->setActions({QStringLiteral("default"), QStringLiteral("Mostra"),
                                        QStringLiteral("mostra"), QStringLiteral("Mostra")});
        alarm.notification->setHint(QStringLiteral("category"), QStringLiteral("device.error"));
        connect(alarm.notification, &Notification::activated, this, [this](const QString &action) {
            if (action == QLatin1String("mostra") || action == QLatin1String("default"))
                showWindow();
        });
    }
}

void AlarmNotices::showWindow()
{
    if (!window_)
        return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void AlarmNotices::put(const FrameRecord &record)
{
    bool onset = false;
    for (size_t i = 0; i < alarms_.size(); ++i) {
        const bool on = lampLitAfter(alarms_[i].on, record.alarms[i]);
        if (on == alarms_[i].on)
            continue;
        alarms_[i].on = on;
        alarms_[i].body = alarmBody(int(i) + 1, record);
        onset = onset || on;
        notify(int(i) + 1);
    }
    if (onset && notifying_ && window_)
        QApplication::alert(window_, 0);
}

void AlarmNotices::notify(int lamp)
{
    Alarm &alarm = alarms_[size_t(lamp - 1)];
    // Off, no onset is told, and what the desktop shows of the lamp stays as it was; an end
    // still replaces an onset told while it was on. An end of an onset never told is none.
    if (alarm.on ? !notifying_ : !alarm.onsetTold)
        return;
    alarm.onsetTold = alarm.on;
    const bool ended = !alarm.on;
    Notification &notification = *alarm.notification;
    notification.setSummary(alarmSummary(lamp, ended, station_));
    notification.setBody(alarm.body);
    notification.setHint(
        QStringLiteral("urgency"),
        DesktopNotifications::urgency(ended ? DesktopNotifications::urgencyNormal
                                            : DesktopNotifications::urgencyCritical));
    // An alarm stays until the operator has seen it; its end goes by itself.
    notification.setExpireTimeout(ended ? -1 : 0);
    // The end takes the place of its onset's notification: where the server named none (it
    // did not answer in time, or gave no id) there is no alarm on the desktop to end.
    notification.setReplaceOnly(ended);
    notification.update();
}
