#include "notices/alarm_notices.h"

#include "notices/desktop_notifications.h"

#include "acquisition/lamp_rule.h"

#include <QApplication>
#include <QDateTime>
#include <QWidget>

QString alarmSummary(int lamp, bool ended)
{
    return ended ? QStringLiteral("Allarme %1 rientrato").arg(lamp)
                 : QStringLiteral("Allarme %1").arg(lamp);
}

QString alarmBody(const QString &station, const QString &port, const QDateTime &time)
{
    return QStringLiteral("Stazione %1, porta %2, alle %3")
        .arg(station, port, time.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

AlarmNotices::AlarmNotices(DesktopNotifications *desktop, QWidget *window, QString station,
                           QObject *parent)
    : QObject(parent), desktop_(desktop), window_(window), station_(std::move(station))
{
    if (desktop_)
        connect(desktop_, &DesktopNotifications::actionInvoked, this,
                [this](uint id, const QString &action) {
                    if (action != QLatin1String("mostra") && action != QLatin1String("default"))
                        return;
                    for (const Alarm &alarm : alarms_)
                        if (alarm.id == id) {
                            showWindow();
                            return;
                        }
                });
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
        alarms_[i].body = alarmBody(station_, record.port, record.time);
        onset = onset || on;
        notify(int(i) + 1);
    }
    if (onset && notifying_ && window_)
        QApplication::alert(window_, 0);
}

void AlarmNotices::notify(int lamp)
{
    Alarm &alarm = alarms_[size_t(lamp - 1)];
    // While the server has not yet said which notification to replace, a change waits for its
    // answer; only the last one then counts.
    if (!desktop_ || alarm.awaiting || alarm.told == alarm.on)
        return;
    // An end takes the place of its onset's notification: where the server showed none (the
    // onset came while off, or no server took it) there is no alarm on the desktop to end.
    if (!alarm.on && alarm.id == 0) {
        alarm.told = false;
        return;
    }
    // Off, no onset is told, and what the desktop shows of the lamp stays as it was; an end
    // still replaces an onset told while it was on.
    if (!notifying_ && alarm.on)
        return;
    const bool ended = !alarm.on;
    DesktopNotifications::Request request;
    request.replaces = alarm.id;
    request.summary = alarmSummary(lamp, ended);
    request.body = alarm.body;
    request.actions = {QStringLiteral("default"), QStringLiteral("Mostra"),
                       QStringLiteral("mostra"), QStringLiteral("Mostra")};
    request.hints.insert(QStringLiteral("urgency"),
                         ended ? DesktopNotifications::urgencyNormal
                               : DesktopNotifications::urgencyCritical);
    request.hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
    // An alarm stays until the operator has seen it; its end goes by itself.
    request.expireTimeout = ended ? -1 : 0;
    alarm.awaiting = true;
    alarm.told = alarm.on;
    // The desktop's connection may outlive this object: an answer may find it gone, and the
    // alarm's notification then stays for the operator to see.
    desktop_->notify(request, [alarms = QPointer<AlarmNotices>(this), lamp](std::optional<uint> id) {
        if (!alarms)
            return;
        Alarm &answered = alarms->alarms_[size_t(lamp - 1)];
        answered.awaiting = false;
        answered.id = id.value_or(0);
        alarms->notify(lamp);
    });
}
