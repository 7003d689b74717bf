// What reaches the operator outside the window: alarms and troubles as desktop notifications on
// a private session bus, taken by a recording notification server, and the boxes that stand in
// for them beside the window where no server answers.

#include "mosquitto_broker.h"
#include "plant_labels.h"
#include "sample_record.h"
#include "session_bus.h"

#include "app/outlet_set.h"
#include "notices/alarm_notices.h"
#include "notices/desktop_notifications.h"
#include "notices/notice_board.h"

#include <QApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// A frame whose eight alarm codes are the characters of `codes` ("nxxxxxxx": lamp 1 in alarm),
// decoded at 14:02:11 on the local clock.
FrameRecord frameWithAlarms(const QByteArray &codes, qint64 seq)
{
    FrameRecord record = sampleRecord(seq);
    for (int i = 0; i < 8; ++i)
        record.alarms[size_t(i)] = codes.at(i);
    record.time = QDateTime(QDate(2026, 3, 14), QTime(14, 2, 11)).toUTC();
    return record;
}

// The urgency hint as a server takes it: a byte (D-Bus type "y"); -1 where it came as another
// type, which a server ignores, or not at all.
int urgencyOf(const QJsonObject &notification)
{
    if (notification.value("hintTypes").toObject().value("urgency").toString() != u"y")
        return -1;
    return notification.value("hints").toObject().value("urgency").toInt(-1);
}

QString hint(const QJsonObject &notification, const char *name)
{
    return notification.value("hints").toObject().value(QLatin1String(name)).toString();
}

// A top-level window at a place of the test's choosing on the offscreen screen.
std::unique_ptr<QWidget> windowAt(const QRect &geometry)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Ricevitore"));
    window->setGeometry(geometry);
    window->show();
    return window;
}

// The visible boxes whose title (the notification's summary) is `title`.
QList<QMessageBox *> boxesTitled(const NoticeBoard &board, const QString &title)
{
    QList<QMessageBox *> found;
    for (QMessageBox *box : board.boxes())
        if (box->isVisible() && box->windowTitle() == title)
            found << box;
    return found;
}

} // namespace

class NoticesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void alarmNewsPerDecode_data();
    void alarmNewsPerDecode();
    void alarmsInThePlantsWords_data();
    void alarmsInThePlantsWords();
    void alarmEndNeedsItsOnset_data();
    void alarmEndNeedsItsOnset();
    void alarmsOffTellNothing();
    void showActionRaisesTheWindow();
    void noticeIsReplacedThenWithdrawn();
    void summariesSayWhatAndWhere_data();
    void summariesSayWhatAndWhere();
    void oneCauseOneNotification();
    void dismissedNoticeComesBackAsNew();
    void closeAllLeavesNothingShown();
    void closeAllDoesNotWaitForAServerThatHangs();
    void noticesInQuickSuccessionShareOneNotification();
    void noticesGoWithTheBoard();
    void answerAfterTheNoticeChanged_data();
    void answerAfterTheNoticeChanged();
    void recordTroubleEndsWhenWrittenAgain();
    void replacedOutletsTakeTheirNoticesWithThem();
    void noServerMeansOneBoxBesideTheWindow();
    void noBusAtAll();
    void brokerOutageBoxesNeverCoverTheWindow();

private:
    // The frames of the row put one by one, and what the server is told checked.
    void checkAlarmNews(const ChannelLabels &labels);
    // Notifications on the test's bus, through a connection of their own.
    std::unique_ptr<DesktopNotifications> notificationsOn(const SessionBus &bus);
    // Returns once the notifications on the latest of those connections are at rest: every
    // call made on it is answered, its answer has reached its asker and led to no further
    // call, and calls() holds everything the server took.
    void answersTaken();
    // Asks the test server's own interface, on the latest connection: its calls come in turn
    // with the notifications of that connection.
    QVariant askServer(const QString &method, const QVariantList &arguments = {});

    SessionBus bus_;
    std::unique_ptr<RecordingNotificationServer> server_;
    int connections_ = 0;
    // The latest connection is to the bus of the recording server.
    bool latestOnServer_ = false;
};

void NoticesTest::initTestCase()
{
    QVERIFY2(bus_.start(), qPrintable(bus_.errorText()));
    server_ = std::make_unique<RecordingNotificationServer>(bus_);
    QVERIFY(server_->start());
}

void NoticesTest::cleanup()
{
    // What a test's notifications closed as they went reaches the server before the next test
    // counts what it hears.
    if (latestOnServer_ && server_)
        answersTaken();
}

std::unique_ptr<DesktopNotifications> NoticesTest::notificationsOn(const SessionBus &bus)
{
    QDBusConnection connection = bus.connect(QStringLiteral("tst%1").arg(++connections_));
    latestOnServer_ = &bus == &bus_;
    if (!connection.isConnected())
        qWarning() << "no connection to the test's bus" << connection.lastError().message();
    return std::make_unique<DesktopNotifications>(connection);
}

void NoticesTest::answersTaken()
{
    // The server's count of what it took, asked in turn with the notifications: an answer
    // that leads to another call has led to it before the next ask is answered, so two asks
    // with the same count mean nothing more is on its way.
    uint recorded = 0;
    for (int ask = 0; ask < 20; ++ask) {
        const uint now = askServer(QStringLiteral("Recorded")).toUInt();
        QTRY_COMPARE(server_->calls().size(), qsizetype(now));
        if (ask > 0 && now == recorded)
            return;
        recorded = now;
    }
    QFAIL("the notifications never came to rest");
}

QVariant NoticesTest::askServer(const QString &method, const QVariantList &arguments)
{
    QDBusConnection connection(QStringLiteral("tst%1").arg(connections_));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/it/ricevitore/Test"),
        QStringLiteral("it.ricevitore.Test"), method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(connection.asyncCall(call));
    bool answered = false;
    connect(&watcher, &QDBusPendingCallWatcher::finished, this, [&] { answered = true; });
    [&] { QTRY_VERIFY(answered); }();
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << "the test server refused" << method << reply.errorMessage();
    return reply.arguments().value(0);
}

namespace {

// `codes` `count` times over.
QList<QByteArray> times(const QByteArray &codes, int count)
{
    return QList<QByteArray>(count, codes);
}

// Lamp `lamp` in alarm, out, in alarm, ... frame after frame, `count` frames from an onset.
QList<QByteArray> flapping(int lamp, int count)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        QByteArray codes("xxxxxxxx");
        codes[lamp - 1] = i % 2 == 0 ? 'n' : 'x';
        frames << codes;
    }
    return frames;
}

} // namespace

void NoticesTest::alarmNewsPerDecode_data()
{
    // Each frame's codes, frames a second apart from 14:02:11 on; what the server is told
    // after each frame (its summary; "" for a frame that tells nothing), and what each of those
    // notifications says and how urgent it is. One notification for the station's alarms,
    // replaced by each news; lamp readings as their fields show them: 1 "0.0", 2 "0.0", 3
    // "0.8", 5 "50.2", 6 "100.0", 8 "78.4".
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<QList<int>>("urgencies");
    const QString none;

    QTest::newRow("a steady onset")
        << QList<QByteArray>{"xxxxxxxx", "nxxxxxxx", "nxxxxxxx", "nxxxxxxx"}
        << QStringList{none, "Allarme 1 — linea-1", none, none}
        << QStringList{"Dato 1: 0.0\nPorta COM 1, ore 14:02:12"} << QList<int>{2};
    // Its end is told once the lamp has been out for three decodes: not at the first of them.
    QTest::newRow("an onset, then its end after the hold-off")
        << QList<QByteArray>{"xxxxxxxn", "xxxxxxxn", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx"}
        << QStringList{"Allarme 8 — linea-1",           none, none, none,
                       "Allarme 8 rientrato — linea-1", none}
        << QStringList{"Dato 8: 78.4\nPorta COM 1, ore 14:02:11",
                       "Dato 8: 78.4\nPorta COM 1, ore 14:02:15"}
        << QList<int>{2, 1};
    QTest::newRow("a quick return within the hold-off is no end")
        << QList<QByteArray>{"xxnxxxxx", "xxxxxxxx", "xxxxxxxx", "xxnxxxxx",
                             "xxnxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx"}
        << QStringList{"Allarme 3 — linea-1",          none, none, none, none, none, none,
                       "Allarme 3 rientrato — linea-1"}
        << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                       "Dato 3: 0.8\nPorta COM 1, ore 14:02:18"}
        << QList<int>{2, 1};
    // The lamp keeps blinking through a code that is neither "n" nor "x": no end yet.
    QTest::newRow("a code neither n nor x keeps the alarm")
        << QList<QByteArray>{"xxnxxxxx", "xxzxxxxx", "xxzxxxxx", "xxxxxxxx", "xxzxxxxx", "xxxxxxxx"}
        << QStringList{"Allarme 3 — linea-1",          none, none, none, none,
                       "Allarme 3 rientrato — linea-1"}
        << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                       "Dato 3: 0.8\nPorta COM 1, ore 14:02:16"}
        << QList<int>{2, 1};
    QTest::newRow("an alarm that never was does not begin on another code")
        << QList<QByteArray>{"xxxxxxxx", "zzzzzzzz"} << QStringList{none, none} << QStringList{}
        << QList<int>{};
    QTest::newRow("no alarm at all") << QList<QByteArray>{"xxxxxxxx", "abcdefgh"}
                                     << QStringList{none, none} << QStringList{} << QList<int>{};
    QTest::newRow("two lamps in one decode")
        << QList<QByteArray>{"nxxxnxxx", "nxxxnxxx"} << QStringList{"Allarmi 1, 5 — linea-1", none}
        << QStringList{"Dato 1: 0.0\nDato 5: 50.2\nPorta COM 1, ore 14:02:11"} << QList<int>{2};
    QTest::newRow("two ends in one decode")
        << QList<QByteArray>{"nxxxxnxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx"}
        << QStringList{"Allarmi 1, 6 — linea-1", none, none, "Allarmi 1, 6 rientrati — linea-1"}
        << QStringList{"Dato 1: 0.0\nDato 6: 100.0\nPorta COM 1, ore 14:02:11",
                       "Dato 1: 0.0\nDato 6: 100.0\nPorta COM 1, ore 14:02:14"}
        << QList<int>{2, 1};
    // Lamp 1 is over in the decode that lights lamp 3; lamp 2 stays: still an alarm.
    QTest::newRow("an onset and an end in one decode, another lamp still on")
        << QList<QByteArray>{"nnxxxxxx", "xnxxxxxx", "xnxxxxxx", "xnnxxxxx"}
        << QStringList{"Allarmi 1, 2 — linea-1", none, none, "Allarme 3; rientrato 1 — linea-1"}
        << QStringList{"Dato 1: 0.0\nDato 2: 0.0\nPorta COM 1, ore 14:02:11",
                       "Dato 3: 0.8\nDato 1: 0.0\nAncora in allarme: 2\nPorta COM 1, ore "
                       "14:02:14"}
        << QList<int>{2, 2};
    QTest::newRow("an onset again after an end")
        << QList<QByteArray>{"xxxxnxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxnxxx"}
        << QStringList{"Allarme 5 — linea-1", none, none, "Allarme 5 rientrato — linea-1",
                       "Allarme 5 — linea-1"}
        << QStringList{"Dato 5: 50.2\nPorta COM 1, ore 14:02:11",
                       "Dato 5: 50.2\nPorta COM 1, ore 14:02:14",
                       "Dato 5: 50.2\nPorta COM 1, ore 14:02:15"}
        << QList<int>{2, 1, 2};
    // Told at its onset, and once more at its second quick return: nothing else for a minute
    // of frames.
    {
        QStringList told(60, none);
        told[0] = QStringLiteral("Allarme 3 — linea-1");
        told[4] = QStringLiteral("Allarme 3 intermittente — linea-1");
        QTest::newRow("a lamp flapping at every frame")
            << flapping(3, 60) << told
            << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                           "Dato 3: 0.8, intermittente: 4 cambi dalle 14:02:11\nPorta COM 1, ore "
                           "14:02:15"}
            << QList<int>{2, 2};
    }
    // Over once it has stayed out for fifty decodes, not at the hold-off of a steady alarm.
    {
        QStringList told(57, none);
        told[0] = QStringLiteral("Allarme 3 — linea-1");
        told[4] = QStringLiteral("Allarme 3 intermittente — linea-1");
        told[56] = QStringLiteral("Allarme 3 rientrato — linea-1");
        QTest::newRow("a flapping lamp that goes out for good")
            << flapping(3, 8) + times("xxxxxxxx", 49) << told
            << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                           "Dato 3: 0.8, intermittente: 4 cambi dalle 14:02:11\nPorta COM 1, ore "
                           "14:02:15",
                           "Dato 3: 0.8, intermittente: 7 cambi dalle 14:02:11 alle 14:02:18\n"
                           "Porta COM 1, ore 14:03:07"}
            << QList<int>{2, 2, 1};
    }
    {
        QStringList told(55, none);
        told[0] = QStringLiteral("Allarme 3 — linea-1");
        told[4] = QStringLiteral("Allarme 3 intermittente — linea-1");
        told[53] = QStringLiteral("Allarme 3 fisso — linea-1");
        QTest::newRow("a flapping lamp that stays lit")
            << flapping(3, 5) + times("xxnxxxxx", 50) << told
            << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                           "Dato 3: 0.8, intermittente: 4 cambi dalle 14:02:11\nPorta COM 1, ore "
                           "14:02:15",
                           "Dato 3: 0.8, fisso dopo 4 cambi dalle 14:02:11\nPorta COM 1, ore "
                           "14:03:04"}
            << QList<int>{2, 2, 2};
    }
    QTest::newRow("an onset beside a flapping lamp")
        << QList<QByteArray>{"xxnxxxxx", "xxxxxxxx", "xxnxxxxx", "xxxxxxxx",
                             "xxnxxxxx", "xxxxxxxx", "xxnxxnxx", "xxxxxnxx"}
        << QStringList{"Allarme 3 — linea-1",
                       none,
                       none,
                       none,
                       "Allarme 3 intermittente — linea-1",
                       none,
                       "Allarme 6 — linea-1",
                       none}
        << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11",
                       "Dato 3: 0.8, intermittente: 4 cambi dalle 14:02:11\nPorta COM 1, ore "
                       "14:02:15",
                       "Dato 6: 100.0\nAncora in allarme: 3 (intermittente)\nPorta COM 1, ore "
                       "14:02:17"}
        << QList<int>{2, 2, 2};
}

void NoticesTest::alarmNewsPerDecode()
{
    checkAlarmNews(ChannelLabels::defaults());
}

void NoticesTest::alarmsInThePlantsWords_data()
{
    // As alarmNewsPerDecode, with the plant's words: lamp 1 "Porta forno aperta" over
    // "Temperatura forno" (code 0: -20.0 °C), lamp 5 "Pressione già bassa" over "Pressione"
    // (12.03 bar), lamp 6 unnamed over "Giri motore" (3000, no unit), lamp 8 unnamed over
    // "Livello vasca" (21.6 cm), lamp 3 and its reading as a plain receiver has them.
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<QList<int>>("urgencies");
    const QString none;

    QTest::newRow("a named lamp, its onset and its end")
        << QList<QByteArray>{"xxxxxxxx", "nxxxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx"}
        << QStringList{none, "Allarme 1 — Porta forno aperta — linea-1", none, none,
                       "Allarme 1 rientrato — Porta forno aperta — linea-1"}
        << QStringList{"Temperatura forno: -20.0 °C\nPorta COM 1, ore 14:02:12",
                       "Temperatura forno: -20.0 °C\nPorta COM 1, ore 14:02:15"}
        << QList<int>{2, 1};
    QTest::newRow("a lamp and reading the plant left plain")
        << QList<QByteArray>{"xxnxxxxx"} << QStringList{"Allarme 3 — linea-1"}
        << QStringList{"Dato 3: 0.8\nPorta COM 1, ore 14:02:11"} << QList<int>{2};
    QTest::newRow("an unnamed lamp over a reading of the plant's")
        << QList<QByteArray>{"xxxxxxxn"} << QStringList{"Allarme 8 — linea-1"}
        << QStringList{"Livello vasca: 21.6 cm\nPorta COM 1, ore 14:02:11"} << QList<int>{2};
    QTest::newRow("several lamps, each line by its lamp's name")
        << QList<QByteArray>{"nxnxnnxx"} << QStringList{"Allarmi 1, 3, 5, 6 — linea-1"}
        << QStringList{"Porta forno aperta — Temperatura forno: -20.0 °C\nDato 3: 0.8\n"
                       "Pressione già bassa — Pressione: 12.03 bar\nAllarme 6 — Giri motore: "
                       "3000\nPorta COM 1, ore 14:02:11"}
        << QList<int>{2};
    QTest::newRow("a named lamp flapping, still in alarm beside an onset")
        << QList<QByteArray>{"nxxxxxxx", "xxxxxxxx", "nxxxxxxx", "xxxxxxxx",
                             "nxxxxxxx", "xxxxxxxx", "nxxxxnxx", "xxxxxnxx"}
        << QStringList{"Allarme 1 — Porta forno aperta — linea-1",
                       none,
                       none,
                       none,
                       "Allarme 1 intermittente — Porta forno aperta — linea-1",
                       none,
                       "Allarme 6 — linea-1",
                       none}
        << QStringList{"Temperatura forno: -20.0 °C\nPorta COM 1, ore 14:02:11",
                       "Temperatura forno: -20.0 °C, intermittente: 4 cambi dalle 14:02:11\n"
                       "Porta COM 1, ore 14:02:15",
                       "Giri motore: 3000\nAncora in allarme: 1 (Porta forno aperta, "
                       "intermittente)\nPorta COM 1, ore 14:02:17"}
        << QList<int>{2, 2, 2};
}

void NoticesTest::alarmsInThePlantsWords()
{
    checkAlarmNews(plantLabels());
}

void NoticesTest::checkAlarmNews(const ChannelLabels &labels)
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, told);
    QFETCH(QStringList, bodies);
    QFETCH(QList<int>, urgencies);
    QCOMPARE(told.size(), frames.size());
    QCOMPARE(urgencies.size(), bodies.size());
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    auto alarms =
        std::make_unique<AlarmNotices>(desktop.get(), window.get(), QStringLiteral("linea-1"));
    alarms->setLabels(labels);

    // Each frame's notifications are answered before the next, as at line pace.
    const QDateTime first(QDate(2026, 3, 14), QTime(14, 2, 11));
    QStringList summaries;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (!told[i].isEmpty())
            summaries << told[i];
        FrameRecord record = frameWithAlarms(frames[i], i + 1);
        record.time = first.addSecs(i).toUTC();
        alarms->put(record);
        // What this frame asked for and nothing more: an end told a frame early shows here,
        // before a later frame could make the count right again.
        answersTaken();
        QCOMPARE(server_->calls().size() - before, summaries.size());
    }
    QCOMPARE(bodies.size(), summaries.size());

    const QList<QJsonObject> taken = server_->calls().mid(before);
    for (qsizetype i = 0; i < taken.size(); ++i) {
        const QJsonObject &notification = taken[i];
        QCOMPARE(notification.value("call").toString(), QStringLiteral("Notify"));
        QCOMPARE(notification.value("summary").toString(), summaries[i]);
        QCOMPARE(notification.value("body").toString(), bodies[i]);
        QCOMPARE(urgencyOf(notification), urgencies[i]);
        // An alarm stays until the operator deals with it; the word that all are over goes.
        QCOMPARE(notification.value("expire").toInt(), urgencies[i] == 2 ? 0 : -1);
        QCOMPARE(hint(notification, "category"), QStringLiteral("device.error"));
        QCOMPARE(hint(notification, "desktop-entry"), QStringLiteral("it.ricevitore.Ricevitore"));
        QCOMPARE(notification.value("app").toString(), QStringLiteral("Ricevitore"));
        QVERIFY(notification.value("actions").toArray().contains(QStringLiteral("Mostra")));
        // One notification: each news takes the place of the one before.
        QCOMPARE(notification.value("replaces").toInteger(),
                 i == 0 ? 0 : taken[0].value("id").toInteger());
        QCOMPARE(notification.value("id").toInteger(), taken[0].value("id").toInteger());
    }

    // It goes with the program: closed once, and nothing else.
    alarms.reset();
    answersTaken();
    const QList<QJsonObject> after = server_->calls().mid(before + taken.size());
    if (taken.isEmpty()) {
        QVERIFY(after.isEmpty());
        return;
    }
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].value("call").toString(), QStringLiteral("CloseNotification"));
    QCOMPARE(after[0].value("id").toInteger(), taken[0].value("id").toInteger());
}

void NoticesTest::alarmEndNeedsItsOnset_data()
{
    // The server names no notification for the onset (it answers 0), or does not answer in
    // time; the lamp goes out after that answer, or while the onset waits for it.
    QTest::addColumn<bool>("withoutId");
    QTest::addColumn<bool>("endOnTheWay");
    QTest::newRow("answered without an id") << true << false;
    QTest::newRow("answered without an id, the end on the way") << true << true;
    QTest::newRow("not answered in time") << false << false;
    QTest::newRow("not answered in time, the end on the way") << false << true;
}

void NoticesTest::alarmEndNeedsItsOnset()
{
    QFETCH(bool, withoutId);
    QFETCH(bool, endOnTheWay);
    const qsizetype before = server_->notifications().size();
    auto desktop = notificationsOn(bus_);
    desktop->setAnswerMilliseconds(1500);
    auto window = windowAt({0, 0, 300, 200});
    AlarmNotices alarms(desktop.get(), window.get(), QStringLiteral("s"));
    const Notification *lamp1 = alarms.notification();
    // Out for the hold-off: its end is told at the last of these.
    auto out = [&](qint64 from) {
        for (qint64 seq = from; seq < from + 3; ++seq)
            alarms.put(frameWithAlarms("xxxxxxxx", seq));
    };

    // Kept by the server until released, where it is to answer late or not in time.
    askServer(QStringLiteral("Hold"), {endOnTheWay || !withoutId});
    askServer(QStringLiteral("WithoutId"), {withoutId});
    alarms.put(frameWithAlarms("nxxxxxxx", 1));
    QTRY_COMPARE(server_->notifications().size() - before, 1);
    if (endOnTheWay) {
        QVERIFY2(lamp1->isWaiting(), "the onset was answered before its end came");
        out(2);
        if (withoutId)
            askServer(QStringLiteral("Hold"), {false});
        QTRY_VERIFY(!lamp1->isWaiting());
    } else {
        QTRY_VERIFY(!lamp1->isWaiting());
        out(2);
    }
    askServer(QStringLiteral("Hold"), {false});
    askServer(QStringLiteral("WithoutId"), {false});

    // The next onset is a notification of its own, and nothing came between; its end takes
    // its place.
    alarms.put(frameWithAlarms("nxxxxxxx", 5));
    QTRY_COMPARE_GE(server_->notifications().size() - before, 2);
    QList<QJsonObject> taken = server_->notifications().mid(before);
    QCOMPARE(taken[0].value("summary").toString(), QStringLiteral("Allarme 1 — s"));
    QCOMPARE(taken[1].value("summary").toString(), QStringLiteral("Allarme 1 — s"));
    QCOMPARE(taken[1].value("replaces").toInteger(), 0);
    out(6);
    QTRY_COMPARE(server_->notifications().size() - before, 3);
    taken = server_->notifications().mid(before);
    QCOMPARE(taken[2].value("summary").toString(), QStringLiteral("Allarme 1 rientrato — s"));
    QVERIFY(taken[1].value("id").toInteger() != 0);
    QCOMPARE(taken[2].value("replaces").toInteger(), taken[1].value("id").toInteger());
}

void NoticesTest::alarmsOffTellNothing()
{
    const qsizetype before = server_->notifications().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    AlarmNotices alarms(desktop.get(), window.get(), QStringLiteral("s"));
    // On: the onset of 1 is told. Off: the onset of 2 is not, the end of 1 still replaces its
    // onset, so that no alarm stays shown as on.
    alarms.put(frameWithAlarms("nxxxxxxx", 1));
    QTRY_COMPARE(server_->notifications().size() - before, 1);
    alarms.setNotifying(false);
    qint64 seq = 1;
    alarms.put(frameWithAlarms("nnxxxxxx", ++seq));
    // Its end after the hold-off.
    for (int i = 0; i < 3; ++i)
        alarms.put(frameWithAlarms("xnxxxxxx", ++seq));
    QTRY_COMPARE(server_->notifications().size() - before, 2);
    // On again: the end of 2, whose onset nobody was told, has nothing to replace.
    alarms.setNotifying(true);
    for (int i = 0; i < 3; ++i)
        alarms.put(frameWithAlarms("xxxxxxxx", ++seq));
    // Off again: an onset and an end of 1, whose notification says already that it is over.
    alarms.setNotifying(false);
    alarms.put(frameWithAlarms("nxxxxxxx", ++seq));
    for (int i = 0; i < 3; ++i)
        alarms.put(frameWithAlarms("xxxxxxxx", ++seq));
    // On again, an onset of 3: what came before it, if anything, the server took first.
    alarms.setNotifying(true);
    alarms.put(frameWithAlarms("xxnxxxxx", ++seq));
    QTRY_COMPARE_GE(server_->notifications().size() - before, 3);
    const QList<QJsonObject> taken = server_->notifications().mid(before);
    QCOMPARE(taken.size(), 3);
    QCOMPARE(taken[1].value("summary").toString(), QStringLiteral("Allarme 1 rientrato — s"));
    QCOMPARE(taken[2].value("summary").toString(), QStringLiteral("Allarme 3 — s"));
}

void NoticesTest::showActionRaisesTheWindow()
{
    const qsizetype before = server_->notifications().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    auto other = windowAt({320, 0, 300, 200});
    AlarmNotices alarms(desktop.get(), window.get(), QStringLiteral("s"));
    alarms.put(frameWithAlarms("xxxnxxxx", 1));
    QTRY_COMPARE(server_->notifications().size() - before, 1);
    const uint id = uint(server_->notifications().at(before).value("id").toInteger());

    // Another window in front; a choice on a notification that is not the alarm's leaves it.
    other->activateWindow();
    QTRY_VERIFY(other->isActiveWindow());
    // Once the choice has come (to the alarms first: they listened before the spy), one pass
    // of the event loop takes any activation it asked for.
    QSignalSpy chosen(desktop.get(), &DesktopNotifications::actionInvoked);
    server_->invoke(id + 1000, QStringLiteral("mostra"));
    QTRY_COMPARE(chosen.size(), 1);
    QCoreApplication::processEvents();
    QVERIFY(other->isActiveWindow());

    server_->invoke(id, QStringLiteral("mostra"));
    QTRY_VERIFY(window->isActiveWindow());
    // Clicking the notification itself does the same.
    other->activateWindow();
    QTRY_VERIFY(other->isActiveWindow());
    server_->invoke(id, QStringLiteral("default"));
    QTRY_VERIFY(window->isActiveWindow());
}

void NoticesTest::noticeIsReplacedThenWithdrawn()
{
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());

    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    QTRY_COMPARE(server_->calls().size() - before, 1);
    // Told again once the board knows which notification it has.
    answersTaken();
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker rifiuta.")});
    QTRY_COMPARE(server_->calls().size() - before, 2);
    // An end of what was never told is no news.
    board.tell({QStringLiteral("record"), QStringLiteral("Di nuovo scrivibile."), true});
    board.tell({QStringLiteral("broker"), QStringLiteral("Di nuovo raggiungibile."), true});
    QTRY_COMPARE(server_->calls().size() - before, 3);
    answersTaken();
    const QList<QJsonObject> calls = server_->calls().mid(before);
    QCOMPARE(calls.size(), 3);

    const QJsonObject &first = calls[0];
    QCOMPARE(first.value("body").toString(), QStringLiteral("Il broker è lontano."));
    // No station set and no words of its own: the program's name.
    QCOMPARE(first.value("summary").toString(), QStringLiteral("Ricevitore"));
    QCOMPARE(first.value("expire").toInt(), 0);
    QCOMPARE(urgencyOf(first), 1);
    const qint64 id = first.value("id").toInteger();
    // The same cause again takes the place of what it said before.
    QCOMPARE(calls[1].value("call").toString(), QStringLiteral("Notify"));
    QCOMPARE(calls[1].value("replaces").toInteger(), id);
    QCOMPARE(calls[1].value("body").toString(), QStringLiteral("Il broker rifiuta."));
    // Over: the word that it ended takes the trouble's place, and goes by itself.
    QCOMPARE(calls[2].value("call").toString(), QStringLiteral("Notify"));
    QCOMPARE(calls[2].value("replaces").toInteger(), id);
    QCOMPARE(calls[2].value("body").toString(), QStringLiteral("Di nuovo raggiungibile."));
    QCOMPARE(urgencyOf(calls[2]), 0);
    QVERIFY(calls[2].value("expire").toInt() != 0);
    QVERIFY(board.boxes().isEmpty());

    // An end with nothing to say withdraws even that word.
    board.tell({QStringLiteral("broker"), {}, true});
    QTRY_COMPARE(server_->calls().size() - before, 4);
    QCOMPARE(server_->calls().constLast().value("call").toString(),
             QStringLiteral("CloseNotification"));
    QCOMPARE(server_->calls().constLast().value("id").toInteger(), id);
}

void NoticesTest::summariesSayWhatAndWhere_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("urgent");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("urgency");
    QTest::newRow("a trouble at a station") << "linea-1"
                                            << "Broker MQTT non raggiungibile" << false
                                            << "Broker MQTT non raggiungibile — linea-1" << 1;
    QTest::newRow("no station known")
        << ""
        << "Registro non scrivibile" << false << "Registro non scrivibile" << 1;
    QTest::newRow("a notice with no words of its own")
        << "linea-1"
        << "" << false << "Ricevitore — linea-1" << 1;
    QTest::newRow("as pressing as an alarm") << "linea-1"
                                             << "Nessun dato dal trasmettitore" << true
                                             << "Nessun dato dal trasmettitore — linea-1" << 2;
}

void NoticesTest::summariesSayWhatAndWhere()
{
    QFETCH(QString, station);
    QFETCH(QString, title);
    QFETCH(bool, urgent);
    QFETCH(QString, summary);
    QFETCH(int, urgency);
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    board.setStation(station);
    board.tell({.cause = QStringLiteral("line"),
                .text = QStringLiteral("Porta COM 1 (/dev/ttyUSB0): nessuna trama."),
                .title = title,
                .urgent = urgent});
    QTRY_COMPARE(server_->calls().size() - before, 1);
    const QJsonObject told = server_->calls().at(before);
    QCOMPARE(told.value("summary").toString(), summary);
    QCOMPARE(told.value("body").toString(),
             QStringLiteral("Porta COM 1 (/dev/ttyUSB0): nessuna trama."));
    QCOMPARE(urgencyOf(told), urgency);
    // A trouble stays until it is over.
    QCOMPARE(told.value("expire").toInt(), 0);
}

void NoticesTest::oneCauseOneNotification()
{
    // A pulled line as the system tells it: one reason, another a moment later, the line back
    // for a while, then away again. One notification says it all, in turn.
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    board.setStation(QStringLiteral("linea-1"));
    const QString lost = QStringLiteral("Linea seriale interrotta");
    board.tell({.cause = QStringLiteral("line"),
                .text = QStringLiteral("Causa: Risorsa temporaneamente non disponibile"),
                .title = lost});
    answersTaken();
    board.tell({.cause = QStringLiteral("line"),
                .text = QStringLiteral("Causa: ioctl non appropriata per il device"),
                .title = lost});
    answersTaken();
    board.tell({.cause = QStringLiteral("line"),
                .text = QStringLiteral("La porta COM 1 è di nuovo aperta."),
                .ended = true,
                .title = QStringLiteral("Linea seriale ripristinata")});
    answersTaken();
    board.tell({.cause = QStringLiteral("line"),
                .text = QStringLiteral("Causa: Risorsa temporaneamente non disponibile"),
                .title = lost});
    answersTaken();

    const QList<QJsonObject> calls = server_->calls().mid(before);
    QCOMPARE(calls.size(), 4);
    const qint64 id = calls[0].value("id").toInteger();
    QVERIFY(id != 0);
    QCOMPARE(calls[0].value("replaces").toInteger(), 0);
    const QStringList summaries{
        "Linea seriale interrotta — linea-1", "Linea seriale interrotta — linea-1",
        "Linea seriale ripristinata — linea-1", "Linea seriale interrotta — linea-1"};
    const QList<int> urgencies{1, 1, 0, 1};
    for (qsizetype i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].value("call").toString(), QStringLiteral("Notify"));
        QCOMPARE(calls[i].value("id").toInteger(), id);
        if (i > 0)
            QCOMPARE(calls[i].value("replaces").toInteger(), id);
        QCOMPARE(calls[i].value("summary").toString(), summaries[i]);
        QCOMPARE(urgencyOf(calls[i]), urgencies[i]);
    }
    QCOMPARE(calls[1].value("body").toString(),
             QStringLiteral("Causa: ioctl non appropriata per il device"));
    // Back in trouble, it stays again.
    QCOMPARE(calls[3].value("expire").toInt(), 0);
}

void NoticesTest::dismissedNoticeComesBackAsNew()
{
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    answersTaken();
    const uint id = uint(server_->calls().at(before).value("id").toInteger());
    QVERIFY(desktop->shownIds().count(id) == 1);

    // The operator dismisses it on the desktop: the end of that trouble is no news any more,
    // and the next one is a notification of its own, not a replacement of one that is gone.
    QSignalSpy closed(desktop.get(), &DesktopNotifications::closed);
    server_->dismiss(id);
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toUInt(), id);
    QVERIFY(desktop->shownIds().empty());
    board.tell({QStringLiteral("broker"), QStringLiteral("Di nuovo raggiungibile."), true});
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker rifiuta.")});
    answersTaken();
    const QList<QJsonObject> calls = server_->calls().mid(before);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[1].value("body").toString(), QStringLiteral("Il broker rifiuta."));
    QCOMPARE(calls[1].value("replaces").toInteger(), 0);
    QVERIFY(uint(calls[1].value("id").toInteger()) != id);
}

void NoticesTest::closeAllLeavesNothingShown()
{
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    const QString connection = QStringLiteral("tst%1").arg(connections_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    AlarmNotices alarms(desktop.get(), window.get(), QStringLiteral("s"));
    // A trouble, an alarm, and the word that another trouble ended, all shown.
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    alarms.put(frameWithAlarms("xnxxxxxx", 1));
    board.tell({QStringLiteral("record"), QStringLiteral("Impossibile scrivere.")});
    answersTaken();
    board.tell({QStringLiteral("record"), QStringLiteral("Di nuovo scrivibile."), true});
    answersTaken();
    // And, still on their way when the program ends, an onset that takes the place of the
    // alarm shown, and a trouble's first notice.
    alarms.put(frameWithAlarms("xnxxnxxx", 2));
    board.tell({QStringLiteral("line"), QStringLiteral("La linea si è interrotta.")});
    desktop->closeAll(3000);
    // Ended, nothing more is shown: it would stay behind the program.
    alarms.put(frameWithAlarms("nnxxnxxx", 3));
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker rifiuta.")});
    // Gone at once, with its connection, as with the process: whatever was not yet with the
    // server is lost.
    desktop.reset();
    QDBusConnection::disconnectFromBus(connection);

    // Asked on a connection of its own, after the other is gone.
    auto after = notificationsOn(bus_);
    answersTaken();
    const QList<QJsonObject> calls = server_->calls().mid(before);
    // Six showings (the word that the record's trouble ended took its place, the second
    // onset the first's) of four notifications, and four closes.
    QCOMPARE(calls.size(), 10);
    QSet<qint64> shown, closed;
    for (const QJsonObject &call : calls)
        (call.value("call").toString() == QStringLiteral("Notify") ? shown : closed)
            << call.value("id").toInteger();
    QCOMPARE(shown.size(), 4);
    QCOMPARE(closed, shown);
    QCOMPARE(calls.constLast().value("call").toString(), QStringLiteral("CloseNotification"));
}

void NoticesTest::closeAllDoesNotWaitForAServerThatHangs()
{
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    desktop->setAnswerMilliseconds(30000);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    askServer(QStringLiteral("Hold"), {true});
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    QTRY_COMPARE(server_->calls().size() - before, 1);

    // The server took the showing and says nothing: the end does not wait for its answer.
    QElapsedTimer clock;
    clock.start();
    desktop->closeAll(500);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    askServer(QStringLiteral("Hold"), {false});
    answersTaken();
    QCOMPARE(server_->calls().size() - before, 1);
    // What it showed once it answered is not this program's to close any more: closed here
    // for the next test.
    QDBusConnection(QStringLiteral("tst%1").arg(connections_))
        .call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("CloseNotification"))
              << uint(server_->calls().at(before).value("id").toInteger()));
}

void NoticesTest::noticesInQuickSuccessionShareOneNotification()
{
    // The connection lost, its reason a moment later, and more, before the server answered
    // the first: one notification, saying the last, and none closed or left beside it.
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());
    for (const char *text : {"interrotta", "rifiutata", "ancora rifiutata"})
        board.tell({QStringLiteral("broker"), QString::fromUtf8(text)});
    QTRY_VERIFY(!server_->calls().mid(before).isEmpty() &&
                server_->calls().constLast().value("body") == QStringLiteral("ancora rifiutata"));
    answersTaken();
    const QList<QJsonObject> calls = server_->calls().mid(before);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].value("body").toString(), QStringLiteral("interrotta"));
    QCOMPARE(calls[1].value("call").toString(), QStringLiteral("Notify"));
    QCOMPARE(calls[1].value("replaces").toInteger(), calls[0].value("id").toInteger());
    // Withdrawn while an answer is on its way: nothing stays.
    board.tell({QStringLiteral("record"), QStringLiteral("non scrivibile")});
    board.tell({QStringLiteral("record"), QString(), true});
    QTRY_COMPARE(server_->calls().size() - before, 4);
    answersTaken();
    const QList<QJsonObject> after = server_->calls().mid(before + 2);
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[1].value("call").toString(), QStringLiteral("CloseNotification"));
    QCOMPARE(after[1].value("id").toInteger(), after[0].value("id").toInteger());
    // Over, before the next test counts what the server hears.
    board.tell({QStringLiteral("broker"), {}, true});
    QTRY_COMPARE(server_->calls().size() - before, 5);
}

void NoticesTest::noticesGoWithTheBoard()
{
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    auto board = std::make_unique<NoticeBoard>(window.get(), desktop.get());
    auto alarms = std::make_unique<AlarmNotices>(desktop.get(), window.get(), QStringLiteral("s"));
    board->tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    QTRY_COMPARE(server_->calls().size() - before, 1);
    answersTaken();

    // Both go while the server is still to answer what they asked last.
    board->tell({QStringLiteral("record"), QStringLiteral("Impossibile scrivere.")});
    alarms->put(frameWithAlarms("xxnxxxxx", 1));
    board.reset();
    alarms.reset();
    // Three notifications, all of them closed.
    QTRY_COMPARE(server_->calls().size() - before, 6);
    answersTaken();

    // Nobody is left to withdraw a trouble or end an alarm once the board or the alarms are
    // gone: they withdraw them as they go, and those the server showed after.
    QHash<QString, qint64> idOf;
    QList<qint64> closed;
    for (const QJsonObject &call : server_->calls().mid(before)) {
        if (call.value("call").toString() == QStringLiteral("Notify"))
            idOf.insert(call.value("body").toString().section(u',', 0, 0),
                        call.value("id").toInteger());
        else
            closed << call.value("id").toInteger();
    }
    std::sort(closed.begin(), closed.end());
    QList<qint64> shown{idOf.value(QStringLiteral("Il broker è lontano.")),
                        idOf.value(QStringLiteral("Impossibile scrivere.")),
                        idOf.value(QStringLiteral("Dato 3: 0.8\nPorta COM 1"))};
    std::sort(shown.begin(), shown.end());
    QCOMPARE(closed, shown);
}

void NoticesTest::answerAfterTheNoticeChanged_data()
{
    QTest::addColumn<bool>("toldAgain");
    QTest::newRow("withdrawn before the server answered") << false;
    QTest::newRow("told again before the server answered") << true;
}

void NoticesTest::answerAfterTheNoticeChanged()
{
    QFETCH(bool, toldAgain);
    const qsizetype before = server_->calls().size();
    auto desktop = notificationsOn(bus_);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());

    // Both before the server's first answer is back.
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    if (toldAgain)
        board.tell({QStringLiteral("broker"), QStringLiteral("Il broker rifiuta.")});
    else
        board.tell({QStringLiteral("broker"), {}, true});
    QTRY_COMPARE(server_->calls().size() - before, 2);
    answersTaken();
    if (toldAgain) {
        // The news waited for the first answer and took the first notification's place.
        const QList<QJsonObject> calls = server_->calls().mid(before);
        QCOMPARE(calls[1].value("call").toString(), QStringLiteral("Notify"));
        QCOMPARE(calls[1].value("replaces").toInteger(), calls[0].value("id").toInteger());
        QCOMPARE(calls[1].value("body").toString(), QStringLiteral("Il broker rifiuta."));
        board.tell({QStringLiteral("broker"), {}, true});
        QTRY_COMPARE(server_->calls().size() - before, 3);
    }
    answersTaken();

    // Every notification shown is withdrawn, once: none stays for a trouble that is over.
    QList<qint64> shown, closed;
    for (const QJsonObject &call : server_->calls().mid(before))
        (call.value("call").toString() == QStringLiteral("Notify") ? shown : closed)
            << call.value("id").toInteger();
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    std::sort(closed.begin(), closed.end());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(closed, shown);
}

void NoticesTest::recordTroubleEndsWhenWrittenAgain()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(QStringLiteral("sub/record.csv"));
    QList<Notice> told;
    OutletSet outlets([&](const Notice &notice) {
        if (notice.cause == QStringLiteral("record"))
            told << notice;
    });
    CommandLine line;
    line.recordFile = path;
    QCOMPARE(outlets.start(line), QString());
    outlets.put(sampleRecord(1));
    // The record's folder goes, and comes back.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("sub")));
    outlets.put(sampleRecord(2));
    outlets.put(sampleRecord(3));
    QCOMPARE(told.size(), 1);
    QVERIFY(!told[0].ended);
    QVERIFY2(told[0].text.contains(path), qPrintable(told[0].text));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    outlets.put(sampleRecord(4));
    outlets.put(sampleRecord(5));
    // The trouble is over with the first row written again: its notice is withdrawn.
    QCOMPARE(told.size(), 2);
    QVERIFY(told[1].ended);
    QCOMPARE(told[1].text, QStringLiteral("Il registro %1 è di nuovo scrivibile.").arg(path));
}

void NoticesTest::replacedOutletsTakeTheirNoticesWithThem()
{
    // A broker where nobody listens, and a record: both in trouble or not, what they told is
    // over once other settings take their place.
    MosquittoBroker unused;
    QTemporaryDir dir;
    CommandLine line;
    line.recordFile = dir.filePath(QStringLiteral("record.csv"));
    line.mqtt.emplace();
    line.mqtt->host = QStringLiteral("127.0.0.1");
    line.mqtt->port = unused.port();
    line.mqtt->station = QStringLiteral("tst-replace");
    line.mqtt->storeDir = dir.filePath(QStringLiteral("store"));
    QList<Notice> told;
    OutletSet outlets([&](const Notice &notice) { told << notice; });
    QCOMPARE(outlets.start(line), QString());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(told.cbegin(), told.cend(),
                                         [](const Notice &n) { return n.cause == "broker"; }),
                             10000);
    told.clear();

    outlets.replace(CommandLine{});
    QStringList ended;
    for (const Notice &notice : std::as_const(told)) {
        QVERIFY2(notice.ended, qPrintable(notice.cause + ": " + notice.text));
        ended << notice.cause;
    }
    ended.sort();
    QCOMPARE(ended,
             (QStringList{"broker", "broker-outbox", "broker-overflow", "record", "record-anew"}));
}

void NoticesTest::noServerMeansOneBoxBesideTheWindow()
{
    // A bus of its own, with no notification server on it.
    SessionBus empty;
    QVERIFY2(empty.start(), qPrintable(empty.errorText()));
    auto desktop = notificationsOn(empty);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());

    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker è lontano.")});
    QTRY_COMPARE(board.boxes().size(), 1);
    QMessageBox *box = board.boxes().constFirst();
    QTRY_VERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QVERIFY(!box->frameGeometry().intersects(window->frameGeometry()));
    // With room on the right of the window, there, by the size it is shown at.
    QCOMPARE(box->frameGeometry().topLeft(), QPoint(window->frameGeometry().right() + 9, 0));
    QVERIFY(window->screen()->availableGeometry().contains(box->frameGeometry()));
    // Told again: the same box says the news.
    board.tell({QStringLiteral("broker"), QStringLiteral("Il broker rifiuta.")});
    // The server's refusal that brought the news is the only one that could have brought
    // another box.
    QTRY_COMPARE(box->text(), QStringLiteral("Il broker rifiuta."));
    QCOMPARE(board.boxes().size(), 1);

    // Over: the same box says so, and goes by itself.
    QPointer<QMessageBox> old = box;
    board.tell({QStringLiteral("broker"), QStringLiteral("Di nuovo raggiungibile."), true});
    QTRY_COMPARE(box->text(), QStringLiteral("Di nuovo raggiungibile."));
    QCOMPARE(board.boxes().size(), 1);
    QCOMPARE(board.boxes().constFirst(), box);
    QTRY_VERIFY_WITH_TIMEOUT(!old, NoticeBoard::endedBoxMilliseconds + 3000);
    QVERIFY(board.boxes().isEmpty());
}

void NoticesTest::noBusAtAll()
{
    DesktopNotifications desktop(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
    QVERIFY(!desktop.hasBus());
    auto window = windowAt({0, 0, 300, 200});
    AlarmNotices alarms(&desktop, window.get(), QStringLiteral("s"));
    NoticeBoard board(window.get(), &desktop);
    // Alarms: nothing but the urgency hint, no box, no failure.
    alarms.put(frameWithAlarms("nnnnnnnn", 1));
    alarms.put(frameWithAlarms("xxxxxxxx", 2));
    // Without a bus nothing is asked of anyone: whatever would show, shows at once.
    QVERIFY(board.boxes().isEmpty());
    const QWidgetList shown = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(shown.cbegin(), shown.cend(), [](QWidget *w) {
        return w->isVisible() && qobject_cast<QMessageBox *>(w) != nullptr;
    }));
    // A notice: its box, once.
    board.tell({QStringLiteral("line"), QStringLiteral("La linea si è interrotta.")});
    QCOMPARE(board.boxes().size(), 1);
    board.tell({QStringLiteral("line"), QStringLiteral("La linea si è interrotta.")});
    QCOMPARE(board.boxes().size(), 1);
}

void NoticesTest::brokerOutageBoxesNeverCoverTheWindow()
{
    // No notification server: the boxes are what the operator gets.
    SessionBus empty;
    QVERIFY2(empty.start(), qPrintable(empty.errorText()));
    auto desktop = notificationsOn(empty);
    auto window = windowAt({0, 0, 300, 200});
    NoticeBoard board(window.get(), desktop.get());

    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTemporaryDir store;
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.station = QStringLiteral("tst-notices");
    settings.storeDir = store.filePath(QStringLiteral("store"));
    CommandLine line;
    line.mqtt = settings;
    MqttSubscriber subscriber(broker.port(), QStringLiteral("ricevitore/tst-notices/#"),
                              QStringLiteral("tst-notices-sub"));
    QVERIFY(subscriber.start());
    QVERIFY(subscriber.waitSubscribed(QStringLiteral("ricevitore/tst-notices/probe")));
    OutletSet outlets([&](const Notice &notice) { board.tell(notice); });
    QCOMPARE(outlets.start(line), QString());
    outlets.put(sampleRecord(1));
    // A trouble with the broker would have come before the frame got through.
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.payloadsOn(settings.frameTopic()).isEmpty(), 10000);
    QVERIFY(board.boxes().isEmpty());

    // Two outages in one run: each is told, and the same box says when the broker is back.
    const QString away = QStringLiteral("Broker MQTT non raggiungibile");
    for (int outage = 1; outage <= 2; ++outage) {
        broker.stop();
        QTRY_COMPARE_WITH_TIMEOUT(boxesTitled(board, away).size(), 1, 10000);
        QMessageBox *box = boxesTitled(board, away).constFirst();
        QVERIFY2(box->text().contains(QStringLiteral("127.0.0.1")), qPrintable(box->text()));
        QVERIFY2(!box->frameGeometry().intersects(window->frameGeometry()),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4")
                                .arg(box->x())
                                .arg(box->y())
                                .arg(box->width())
                                .arg(box->height())));
        QVERIFY(!box->isModal());
        QPointer<QMessageBox> outageBox = box;
        QVERIFY2(broker.start(), qPrintable(broker.errorText()));
        QTRY_VERIFY_WITH_TIMEOUT(!outageBox || outageBox->windowTitle() != away, 15000);
        QVERIFY(outageBox);
        QCOMPARE(outageBox->windowTitle(), QStringLiteral("Broker MQTT di nuovo raggiungibile"));
        // Wholly Italian: the library's words at most in brackets.
        const QString said = outageBox->text();
        QVERIFY2(said.contains(QStringLiteral("di nuovo raggiungibile")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("failure")), qPrintable(said));
    }
    outlets.finish(500);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        std::fprintf(stderr, "skipped: dbus-daemon is not installed\n");
        return 77;
    }
    NoticesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notices.moc"
