#include "notices/alarm_notices.h"

#include "notices/desktop_notifications.h"

#include "acquisition/frame_decoder.h"
#include "acquisition/lamp_rule.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace {

QString clock(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString changesText(int changes)
{
    return changes == 1 ? QStringLiteral("1 cambio") : QStringLiteral("%1 cambi").arg(changes);
}

QString lampList(const std::vector<int> &lamps)
{
    QStringList numbers;
    for (int lamp : lamps)
        numbers << QString::number(lamp);
    return numbers.join(QStringLiteral(", "));
}

// Whether the plant gave the lamp a name of its own.
bool hasOwnName(const ChannelLabels &labels, int lamp)
{
    return alarmName(labels, lamp) != defaultAlarmName(lamp);
}

// Whether the lamp's reading is the plain receiver's: "Dato N" in percent.
bool plainReading(const ChannelLabels &labels, int lamp)
{
    const ReadingLabel &label = labels.readings[size_t(lamp - 1)];
    return label == ChannelLabels::defaults().readings[size_t(lamp - 1)];
}

// The lamp's reading as the body tells it: as its data field shows it ("Dato 3: 0.8"), or on
// the plant's scale with its name and unit.
QString readingLine(const ChannelLabels &labels, int lamp, int code)
{
    if (plainReading(labels, lamp))
        return QStringLiteral("Dato %1: %2").arg(lamp).arg(formatReading(code, QLocale::system()));
    ReadingLabel label = labels.readings[size_t(lamp - 1)];
    label.name = readingName(labels, lamp);
    return describedReading(label, code, QLocale::system());
}

// The news of a decode in the order they are told: onsets first, ends last, each kind by lamp.
std::vector<AlarmNews> inOrder(std::vector<AlarmNews> news)
{
    std::stable_sort(news.begin(), news.end(),
                     [](const AlarmNews &a, const AlarmNews &b) { return a.kind < b.kind; });
    return news;
}

} // namespace

QString alarmSummary(const std::vector<AlarmNews> &news, const QString &station,
                     const ChannelLabels &labels)
{
    // What each kind says of one lamp and of several.
    static const std::array<std::pair<const char *, const char *>, 4> words{{
        {"", ""},
        {"intermittente", "intermittenti"},
        {"fisso", "fissi"},
        {"rientrato", "rientrati"},
    }};
    QStringList parts;
    for (int kind = AlarmNews::Onset; kind <= AlarmNews::End; ++kind) {
        std::vector<int> lamps;
        for (const AlarmNews &item : news)
            if (item.kind == kind)
                lamps.push_back(item.lamp);
        if (lamps.empty())
            continue;
        const bool several = lamps.size() > 1;
        const QString word =
            QString::fromUtf8(several ? words[size_t(kind)].second : words[size_t(kind)].first);
        // The first names them alarms; the others go on from it: "Allarmi 1, 8; rientrato 2".
        QString part = parts.isEmpty()
                           ? QStringLiteral("%1 %2").arg(several ? QStringLiteral("Allarmi")
                                                                 : QStringLiteral("Allarme"),
                                                         lampList(lamps))
                           : QString();
        if (!word.isEmpty())
            part = part.isEmpty() ? QStringLiteral("%1 %2").arg(word, lampList(lamps))
                                  : QStringLiteral("%1 %2").arg(part, word);
        parts << part;
    }
    QString what = parts.join(QStringLiteral("; "));
    if (news.size() == 1 && hasOwnName(labels, news.front().lamp))
        what += QStringLiteral(" \u2014 ") + alarmName(labels, news.front().lamp);
    return station.isEmpty() ? what : QStringLiteral("%1 \u2014 %2").arg(what, station);
}

QString alarmBody(const std::vector<AlarmNews> &news, const QString &stillOn,
                  const FrameRecord &record, const ChannelLabels &labels)
{
    // One lamp is named by the summary; of several, each line names its own, unless it is all
    // the plain receiver's, whose "Dato N" says the lamp.
    const bool several = news.size() > 1;
    QStringList lines;
    for (const AlarmNews &item : inOrder(news)) {
        QString line = readingLine(labels, item.lamp, record.codes[size_t(item.lamp - 1)]);
        if (several && (hasOwnName(labels, item.lamp) || !plainReading(labels, item.lamp)))
            line = alarmName(labels, item.lamp) + QStringLiteral(" \u2014 ") + line;
        if (item.kind == AlarmNews::Intermittent)
            line += QStringLiteral(", intermittente: %1 dalle %2")
                        .arg(changesText(item.changes), clock(item.since));
        else if (item.kind == AlarmNews::Steady)
            line += QStringLiteral(", fisso dopo %1 dalle %2")
                        .arg(changesText(item.changes), clock(item.since));
        else if (item.kind == AlarmNews::End && item.flapped)
            line += QStringLiteral(", intermittente: %1 dalle %2 alle %3")
                        .arg(changesText(item.changes), clock(item.since), clock(item.until));
        lines << line;
    }
    if (!stillOn.isEmpty())
        lines << QStringLiteral("Ancora in allarme: %1").arg(stillOn);
    lines << QStringLiteral("Porta %1, ore %2").arg(record.port, clock(record.time));
    return lines.join(u'\n');
}

AlarmNotices::AlarmNotices(DesktopNotifications *desktop, QWidget *window, QString station,
                           QObject *parent)
    : QObject(parent), window_(window), station_(std::move(station))
{
    // No box: without a server the urgency hint is what is left. Nobody would deal with an
    // alarm left on the desktop once its receiver has gone, nor end it: it goes with it.
    notification_ = new Notification(desktop, this);
    notification_->setActions({QStringLiteral("default"), QStringLiteral("Mostra"),
                               QStringLiteral("mostra"), QStringLiteral("Mostra")});
    notification_->setHint(QStringLiteral("category"), QStringLiteral("device.error"));
    connect(notification_, &Notification::activated, this, [this](const QString &action) {
        if (action == QLatin1String("mostra") || action == QLatin1String("default"))
            showWindow();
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
    std::vector<AlarmNews> news;
    for (size_t i = 0; i < alarms_.size(); ++i) {
        const bool lit = lampLitAfter(alarms_[i].lit, record.alarms[i]);
        if (const auto kind = follow(i, lit, record)) {
            const Alarm &alarm = alarms_[i];
            news.push_back({.lamp = int(i) + 1,
                            .kind = *kind,
                            .changes = alarm.changes,
                            .since = alarm.since,
                            .until = alarm.lastChange,
                            .flapped = alarm.flapped});
        }
    }
    if (news.empty())
        return;
    news = inOrder(std::move(news));
    tell(news, record);
    const bool onset = std::any_of(news.cbegin(), news.cend(), [](const AlarmNews &item) {
        return item.kind == AlarmNews::Onset;
    });
    if (onset && window_)
        QApplication::alert(window_, 0);
}

std::optional<AlarmNews::Kind> AlarmNotices::follow(size_t index, bool lit,
                                                    const FrameRecord &record)
{
    Alarm &alarm = alarms_[index];
    const bool changed = lit != alarm.lit;
    alarm.lit = lit;
    if (changed && lit && alarm.outFor == 0) {
        // Off, no onset is told, and what the desktop shows of the lamp stays as it was; an
        // end still replaces an onset told while it was on.
        alarm = Alarm{.lit = true,
                      .onsetTold = notifying_,
                      .steadyFor = 1,
                      .since = record.time,
                      .lastChange = record.time};
        return notifying_ ? std::optional(AlarmNews::Onset) : std::nullopt;
    }
    if (changed) {
        ++alarm.changes;
        alarm.lastChange = record.time;
    }
    // Told of a lamp whose onset was: an end of an onset never told is none.
    const bool toldOn = alarm.onsetTold && notifying_;
    if (changed && lit) {
        // Back within the hold-off: its end is no news. Twice, and it flaps.
        alarm.outFor = 0;
        alarm.steadyFor = 1;
        if (++alarm.returns < flappingReturns || alarm.flapping)
            return std::nullopt;
        alarm.flapping = true;
        alarm.flapped = true;
        return toldOn ? std::optional(AlarmNews::Intermittent) : std::nullopt;
    }
    if (changed) {
        alarm.outFor = 1;
        alarm.steadyFor = 0;
    } else if (lit) {
        ++alarm.steadyFor;
    } else if (alarm.outFor > 0) {
        ++alarm.outFor;
    }
    // A lamp known to flap is over once it has stayed out for a while, not at its next pause.
    if (!lit && alarm.outFor >= (alarm.flapping ? settleDecodes : holdOffDecodes)) {
        const bool told = alarm.onsetTold;
        alarm.outFor = 0;
        alarm.onsetTold = false;
        alarm.flapping = false;
        return told ? std::optional(AlarmNews::End) : std::nullopt;
    }
    if (lit && alarm.flapping && alarm.steadyFor >= settleDecodes) {
        // It may flap again: told as anew.
        alarm.flapping = false;
        alarm.returns = 0;
        return toldOn ? std::optional(AlarmNews::Steady) : std::nullopt;
    }
    return std::nullopt;
}

void AlarmNotices::tell(const std::vector<AlarmNews> &news, const FrameRecord &record)
{
    // The lamps the notification named in alarm before and that have no news of their own:
    // each news takes the place of what it said.
    QStringList stillOn;
    bool anyOn = false;
    for (size_t i = 0; i < alarms_.size(); ++i) {
        const Alarm &alarm = alarms_[i];
        if (!alarm.onsetTold)
            continue;
        anyOn = true;
        const int lamp = int(i) + 1;
        if (std::any_of(news.cbegin(), news.cend(),
                        [lamp](const AlarmNews &item) { return item.lamp == lamp; }))
            continue;
        // A lamp of the plant's by its number and name: "2 (Porta forno aperta)".
        QStringList about;
        if (hasOwnName(labels_, lamp))
            about << alarmName(labels_, lamp);
        if (alarm.flapping)
            about << QStringLiteral("intermittente");
        stillOn << (about.isEmpty() ? QString::number(lamp)
                                    : QStringLiteral("%1 (%2)").arg(lamp).arg(
                                          about.join(QStringLiteral(", "))));
    }
    const bool endsOnly = std::all_of(news.cbegin(), news.cend(), [](const AlarmNews &item) {
        return item.kind == AlarmNews::End;
    });
    Notification &notification = *notification_;
    notification.setSummary(alarmSummary(news, station_, labels_));
    notification.setBody(alarmBody(news, stillOn.join(QStringLiteral(", ")), record, labels_));
    notification.setHint(QStringLiteral("urgency"),
                         DesktopNotifications::urgency(anyOn
                                                           ? DesktopNotifications::urgencyCritical
                                                           : DesktopNotifications::urgencyNormal));
    // An alarm stays until the operator has seen it; the word that all are over goes by itself.
    notification.setExpireTimeout(anyOn ? 0 : -1);
    // Ends take the place of what told their onsets: where the server named none (it did not
    // answer in time, or gave no id, or the operator dismissed it) there is no alarm on the
    // desktop to end.
    notification.setReplaceOnly(endsOnly);
    notification.update();
}
