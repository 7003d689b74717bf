#pragma once

#include "acquisition/channel_labels.h"
#include "notices/desktop_notifications.h"
#include "notices/notification.h"
#include "outlets/frame_outlet.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class QWidget;

// What one decode has to tell of one lamp (1 to 8).
struct AlarmNews {
    enum Kind {
        Onset,        // it lit
        Intermittent, // it came back within the hold-off more than once: it flaps
        Steady,       // a flapping lamp has stayed lit for a while
        End,          // it stayed out for the hold-off
    };
    int lamp = 0;
    Kind kind = Onset;
    // The lamp's changes (lit to out and back) since its onset, and since when, where it flapped.
    int changes = 0;
    QDateTime since; // its onset
    QDateTime until; // its latest change
    bool flapped = false;
};

// The summary of the notification of a decode's news at `station`: what and where ("Allarme 3
// — linea-1", "Allarmi 2, 5 — linea-1", "Allarme 3 intermittente — linea-1", "Allarmi 1, 8;
// rientrato 2 — linea-1"), the news in the order of their kinds. A single lamp with a name of
// its own in `labels` is named after its number ("Allarme 3 — Porta forno aperta — linea-1").
[[nodiscard]] QString alarmSummary(const std::vector<AlarmNews> &news, const QString &station,
                                   const ChannelLabels &labels = ChannelLabels::defaults());
// Its body: each lamp's reading as its data field shows it, with what it did where it flapped;
// the lamps still in alarm that have no news; the port and the time (local). "Dato 3: 50.2\nPorta
// COM 1, ore 14:02:11". A reading the plant names or scales is told on its scale with its name
// and unit ("Temperatura forno: 140.6 °C"); where the summary names no lamp, each line of a lamp
// or reading of the plant's starts with the lamp's name ("Porta forno aperta — Dato 1: 0.0").
[[nodiscard]] QString alarmBody(const std::vector<AlarmNews> &news, const QString &stillOn,
                                const FrameRecord &record,
                                const ChannelLabels &labels = ChannelLabels::defaults());

// An alarm's onset and end reach the operator outside the window, as its lamp shows them
// (lampLitAfter): when a lamp lights, a critical desktop notification that stays until it is
// dealt with, and the window manager's urgency hint on the window; when it has stayed out for
// holdOffDecodes, the word that it is over. The station's alarms have one notification, which
// each decode with news replaces, naming every lamp that changed in it and those still in
// alarm: eight lamps lit in one frame are one notification, not eight.
// A chattering lamp (n, x, n, x, ...) is told once: its quick returns within the hold-off are no
// end, and at the second of them it is told "intermittente" with its count of changes; from
// then on it tells nothing until it settles, out (its end, with the count) or lit (steady
// again), for settleDecodes. The notification's action "Mostra" brings the window to the
// front. It goes with this object: nobody would deal with it afterwards. Without a notification
// server only the urgency hint is left: nothing is told twice.
class AlarmNotices final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    // Decodes a lamp stays out before its end is told: a return within them is no end.
    static constexpr int holdOffDecodes = 3;
    // Quick returns that make a lamp intermittent.
    static constexpr int flappingReturns = 2;
    // Decodes an intermittent lamp keeps one state (about a minute at line pace) before it is
    // told that it settled.
    static constexpr int settleDecodes = 50;

    AlarmNotices(DesktopNotifications *desktop, QWidget *window, QString station,
                 QObject *parent = nullptr);

    void put(const FrameRecord &record) override;
    // Off, the alarms are still followed, so that turning it on again tells no old onset.
    void setNotifying(bool on) { notifying_ = on; }
    void setStation(const QString &station) { station_ = station; }
    // What the plant calls the lamps and readings: the next notification says it so.
    void setLabels(const ChannelLabels &labels) { labels_ = labels; }

    // The station's alarm notification, for tests.
    [[nodiscard]] const Notification *notification() const { return notification_; }

private:
    struct Alarm {
        bool lit = false;       // as the lamp shows it
        bool onsetTold = false; // the notification names it in alarm
        int outFor = 0;         // decodes out, its end not told yet
        int steadyFor = 0;      // decodes lit since its last change
        int returns = 0;        // quick returns since its onset
        int changes = 0;        // since its onset
        bool flapping = false;  // told as intermittent, not settled since
        bool flapped = false;   // flapped since its onset
        QDateTime since;        // of its onset
        QDateTime lastChange;
    };
    // What lamp `index` has to tell after a decode that left it `lit`; none: nullopt.
    [[nodiscard]] std::optional<AlarmNews::Kind> follow(size_t index, bool lit,
                                                        const FrameRecord &record);
    void tell(const std::vector<AlarmNews> &news, const FrameRecord &record);
    void showWindow();

    QPointer<QWidget> window_;
    QString station_;
    ChannelLabels labels_ = ChannelLabels::defaults();
    bool notifying_ = true;
    std::array<Alarm, 8> alarms_{};
    Notification *notification_ = nullptr;
};
