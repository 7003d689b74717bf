#include "child_process.h"
#include "mosquitto_broker.h"
#include "pty_pair.h"
#include "receiver_fixture.h"
#include "watchdog.h"

#include "acquisition/frame_encoder.h"
#include "app/controller.h"
#include "app/outlet_set.h"
#include "notices/line_watch.h"
#include "outlets/frame_outlet.h"
#include "serial/qt_serial_link.h"
#include "window/form1.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LinkFailure::Kind)

namespace {

constexpr int priming = 68;
// Read number of the first decode of a fresh run: priming, then 36 pass reads.
constexpr int firstDecodeRead = priming + 36;

// Every decode and line state, as the outlets get them, and when each came.
class Collect final : public FrameOutlet {
public:
    Collect() { clock.start(); }
    void put(const FrameRecord &record) override
    {
        records << record;
        putAt << clock.nsecsElapsed();
    }
    void lineStateChanged(LineState state) override
    {
        states << lineStateName(state);
        stateAt << clock.nsecsElapsed();
    }
    QList<FrameRecord> records;
    QList<QByteArray> states;
    // Nanoseconds on the outlet's own clock, one for each record and each state.
    QElapsedTimer clock;
    QList<qint64> putAt, stateAt;
};

// The process's local time as TZ gives it, for as long as this lives. The zones are written out
// as POSIX rules, so that no zone database is needed to read them.
class LocalZone {
public:
    explicit LocalZone(const char *rules)
        : had_(qEnvironmentVariableIsSet("TZ")), before_(qgetenv("TZ"))
    {
        qputenv("TZ", rules);
        ::tzset();
    }
    ~LocalZone()
    {
        if (had_)
            qputenv("TZ", before_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    bool had_;
    QByteArray before_;
};

// Rome's: an hour ahead of UTC in winter, two from the last Sunday of March to the last of
// October.
constexpr const char *romeRules = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours and a half ahead all year: a local time whose hour and minute both differ.
constexpr const char *halfHourRules = "<+0530>-5:30";

// The sequence numbers run 1, 2, 3, ... without a gap or a repeat.
bool seqCountsOn(const QList<FrameRecord> &records)
{
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].seq != i + 1)
            return false;
    return true;
}

// The program on a scripted link keeping watch, with its notices captured beside its failures.
struct WatchingReceiver : ReceiverFixture {
    WatchingReceiver()
    {
        // The fixture's controller reports failures only; this one reports notices too.
        auto owned = std::make_unique<FakeLink>();
        link = owned.get();
        receiver = std::make_unique<Controller>(
            std::move(owned), OperatorMessages([this](const QString &m) { messages << m; },
                                               [this](const Notice &n) {
                                                   if (!n.text.isEmpty())
                                                       notices << n.text;
                                               }));
        form = &receiver->window();
        link->onRunaway = [this] { receiver->endProgram(99); };
        receiver->setKeepWatch(true);
        receiver->addOutlet(&collect);
    }

    // Runs `action` from inside the receive run's wait, once read `read` has been taken: the
    // link runs dry until then, as when something happens between two characters.
    void atRead(int read, std::function<void()> action)
    {
        auto previous = link->onRead;
        link->onRead = [this, read, previous, action](int n) {
            if (previous)
                previous(n);
            if (n != read)
                return;
            link->paused = true;
            QTimer::singleShot(0, link, [this, action] {
                link->paused = false;
                action();
            });
        };
    }

    QStringList notices;
    Collect collect;
};

// A null-modem cable made of two pseudo-terminals by socat: the receiver opens `receiverEnd()`,
// the test writes into `transmitterEnd()`. Ending socat takes the far end away (the receiver's
// side hangs up and both links go); starting it again makes the same two paths anew.
class SocatCable {
public:
    SocatCable() : a_(dir_.filePath(QStringLiteral("A"))), b_(dir_.filePath(QStringLiteral("B"))) {}
    ~SocatCable() { stop(); }
    SocatCable(const SocatCable &) = delete;
    SocatCable &operator=(const SocatCable &) = delete;

    static bool available() { return !QStandardPaths::findExecutable("socat").isEmpty(); }

    [[nodiscard]] bool start()
    {
        process_.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a_,
                                                 QStringLiteral("pty,raw,echo=0,link=") + b_});
        if (!process_.waitForStarted(3000))
            return false;
        // The cable is there once socat has linked both terminals into the folder and they
        // lead to its terminals. A link can name a terminal a moment before that terminal is
        // there, which no watcher of the folder hears of: the state is looked at until then.
        // A socat that ends gives up on them.
        const auto linked = [this] { return QFileInfo::exists(a_) && QFileInfo::exists(b_); };
        const auto running = [this] { return process_.state() == QProcess::Running; };
        (void)QTest::qWaitFor([&] { return linked() || !running(); }, 5000);
        return linked() && running();
    }
    void stop()
    {
        closeWriter();
        if (signalChild(process_, SIGTERM))
            process_.waitForFinished(3000);
    }

    QString receiverEnd() const { return a_; }
    QString transmitterEnd() const { return b_; }

    // Writes one byte at the transmitter's end; while the cable is away it is lost, as on a
    // line without a receiver.
    void writeByte(char byte)
    {
        if (writer_ < 0)
            writer_ = ::open(b_.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (writer_ >= 0 && ::write(writer_, &byte, 1) < 0 && errno != EAGAIN)
            closeWriter();
    }

private:
    void closeWriter()
    {
        if (writer_ >= 0)
            ::close(writer_);
        writer_ = -1;
    }

    QTemporaryDir dir_;
    QString a_, b_;
    QProcess process_;
    int writer_ = -1;
};

// The transmitter at the cable's far end: the sample frame over and over, a byte every few
// milliseconds, so that decodes come often; nothing paces a pty.
class SampleTransmitter {
public:
    explicit SampleTransmitter(SocatCable &cable) : cable_(cable)
    {
        FrameContent content;
        content.fieldCodes = {0, 1, 2, 51, 128, 255, 10, 200};
        frame_ = encodeFrame(content);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            cable_.writeByte(frame_[next_]);
            next_ = (next_ + 1) % frame_.size();
        });
    }
    void start() { timer_.start(3); }
    void stop() { timer_.stop(); }

private:
    SocatCable &cable_;
    QByteArray frame_;
    qsizetype next_ = 0;
    QTimer timer_;
};

} // namespace

class KeepWatchTest : public QObject {
    Q_OBJECT

private slots:
    void lostLineIsTriedAgainAndReceptionResumes();
    void operatorEndsTheWait_data();
    void operatorEndsTheWait();
    void receiveAgainDuringTheWait();
    void failuresThatStillEnd_data();
    void failuresThatStillEnd();
    void farEndTakenAwayAndBack_data();
    void farEndTakenAwayAndBack();
    void silentLineIsMarkedAndTold();
    void lineSilentFromItsStart();
    void silentNoteIsInLocalTime_data();
    void silentNoteIsInLocalTime();
};

void KeepWatchTest::lostLineIsTriedAgainAndReceptionResumes()
{
    WatchingReceiver f;
    Watchdog watchdog(*f.receiver, 20000);
    f.feedFrames();
    const int lossRead = firstDecodeRead + 2 * 36 + 5; // three decodes, then five reads
    bool redAtOnce = false, watchingAtOnce = false;
    qint16 tAtLoss = -1;
    QString readCountAtLoss;
    qsizetype decodesAtLoss = -1;
    int queriesAtLoss = 0;
    QElapsedTimer sinceLoss;
    QList<qint64> attemptsAt;
    f.atRead(lossRead, [&] {
        tAtLoss = f.receiver->T();
        readCountAtLoss = f.form->Text10->text();
        decodesAtLoss = f.collect.records.size();
        queriesAtLoss = f.link->countQueries;
        sinceLoss.start();
        // The first attempt finds the device still away; the second opens it.
        f.link->failNextOpen = QStringLiteral("No such file or directory");
        f.link->onOpenAttempt = [&] { attemptsAt << sinceLoss.elapsed(); };
        f.link->loseLine(QStringLiteral("Input/output error"));
        f.link->loseLine(QStringLiteral("Input/output error")); // as Qt repeats it
        redAtOnce = !f.form->Shape1->fillSolid();
        watchingAtOnce = f.receiver->isWatching();
    });

    // What the first reads after the return do: priming first (T and Text10 stay), then the
    // pass phase goes on counting T from where it was.
    int readsAtBack = -1, queriesWhileAway = -1;
    bool greenWhenBack = false;
    QString text9AtPrimingEnd, readCountAtPrimingEnd;
    qint16 tAtFirstPass = -1;
    QString readCountAtFirstPass;
    auto previous = f.link->onRead;
    f.link->onRead = [&, previous](int n) {
        if (previous)
            previous(n);
        // Each hook runs as the link hands out read n, before the run has used it.
        if (readsAtBack < 0 && f.notices.size() == 2) {
            readsAtBack = n - 1;
            queriesWhileAway = f.link->countQueries - queriesAtLoss;
            greenWhenBack = f.form->Shape1->fillSolid();
        }
        if (readsAtBack < 0)
            return;
        if (n == readsAtBack + priming + 1) { // the first pass read: priming is done
            text9AtPrimingEnd = f.form->Text9->text();
            readCountAtPrimingEnd = f.form->Text10->text();
            tAtFirstPass = f.receiver->T();
        }
        if (n == readsAtBack + priming + 2)
            readCountAtFirstPass = f.form->Text10->text();
        if (f.collect.records.size() == decodesAtLoss + 2)
            f.receiver->endProgram(0);
    };
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
    QVERIFY(redAtOnce);
    QVERIFY(watchingAtOnce);
    QVERIFY(greenWhenBack);
    // Told once that it went and once that it is back; the failed attempt is not news.
    QCOMPARE(f.notices.size(), 2);
    for (const char *part : {"COM 1", "/dev/fake1", "interrotta", "Input/output error", "2"})
        QVERIFY2(f.notices[0].contains(part), qPrintable(f.notices[0]));
    QVERIFY2(!f.notices[0].contains("termina"), qPrintable(f.notices[0]));
    for (const char *part : {"COM 1", "/dev/fake1", "riprende"})
        QVERIFY2(f.notices[1].contains(part), qPrintable(f.notices[1]));

    // Two attempts, a retry interval apart, and the process asleep in between: a wait that
    // spun would ask for the waiting count without end.
    QCOMPARE(attemptsAt.size(), 2);
    QVERIFY2(attemptsAt[0] >= Controller::retryMilliseconds * 9 / 10,
             qPrintable(QString::number(attemptsAt[0])));
    QVERIFY2(attemptsAt[1] - attemptsAt[0] >= Controller::retryMilliseconds * 9 / 10,
             qPrintable(QString::number(attemptsAt[1] - attemptsAt[0])));
    QVERIFY2(queriesWhileAway < 100, qPrintable(QString::number(queriesWhileAway)));
    QCOMPARE(f.link->openCount, 2);
    QCOMPARE(f.link->discards, 0);

    // A new cycle on the reopened port: priming from an empty field, ending with the space a
    // restart leaves, with T and Text10 as the gap left them; then T counts on.
    QVERIFY(readsAtBack > 0);
    QCOMPARE(text9AtPrimingEnd.size(), priming + 1);
    QVERIFY(text9AtPrimingEnd.endsWith(u' '));
    QCOMPARE(readCountAtPrimingEnd, readCountAtLoss);
    QCOMPARE(readCountAtFirstPass, QStringLiteral("1"));
    QCOMPARE(tAtFirstPass, qint16(tAtLoss + 1));

    // Decodes went on being counted across the gap.
    QCOMPARE(f.collect.records.size(), decodesAtLoss + 2);
    QVERIFY(seqCountsOn(f.collect.records));
}

void KeepWatchTest::operatorEndsTheWait_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("port");   // the port the next open would take
    QTest::newRow("Blocca  la ricezione") << "Command1" << 1;
    QTest::newRow("COM 2")                << "Option2"  << 2;
    QTest::newRow("COM 1 again")          << "Option1"  << 1;
    QTest::newRow("Esci")                 << "Command3" << 1;
    // clang-format on
}

void KeepWatchTest::operatorEndsTheWait()
{
    QFETCH(QString, control);
    QFETCH(int, port);
    WatchingReceiver f;
    Watchdog watchdog(*f.receiver, 20000);
    f.feedFrames();
    bool watchingBefore = false, watchingAfter = true;
    f.atRead(firstDecodeRead + 3, [&] {
        f.link->loseLine(QStringLiteral("Input/output error"));
        watchingBefore = f.receiver->isWatching();
        // The operator acts before the first attempt is due.
        QTimer::singleShot(Controller::retryMilliseconds / 4, f.receiver.get(), [&] {
            f.form->findChild<QAbstractButton *>(control)->click();
            watchingAfter = f.receiver->isWatching();
            // Past the time the next two attempts would have come.
            QTimer::singleShot(Controller::retryMilliseconds * 2 + 500, f.receiver.get(),
                               [&] { f.receiver->endProgram(0); });
        });
    });
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY(f.messages.isEmpty());
    QVERIFY(watchingBefore);
    QVERIFY(!watchingAfter);
    QCOMPARE(f.notices.size(), 1);
    QCOMPARE(f.link->openAttempts, 1);
    QCOMPARE(f.link->openCount, 1);
    QVERIFY(!f.link->portOpen());
    QVERIFY(!f.form->Shape1->fillSolid());
    QCOMPARE(f.link->commPort(), port);
}

void KeepWatchTest::receiveAgainDuringTheWait()
{
    // "Ricevi i dati" while the line is away is one more attempt, not a port that failed at
    // its first press: the watch goes on, and the new run receives once the line is back.
    WatchingReceiver f;
    Watchdog watchdog(*f.receiver, 20000);
    f.feedFrames();
    bool endingAfterPress = true, watchingAfterPress = false;
    int attemptsAfterPress = 0;
    f.atRead(firstDecodeRead + 3, [&] {
        f.link->failOpens = QStringLiteral("No such file or directory");
        f.link->loseLine(QStringLiteral("Input/output error"));
        QTimer::singleShot(100, f.receiver.get(), [&] {
            QTimer::singleShot(100, f.receiver.get(), [&] {
                endingAfterPress = f.receiver->isEnding();
                watchingAfterPress = f.receiver->isWatching();
                attemptsAfterPress = f.link->openAttempts;
                f.link->failOpens.clear(); // the device is back for the next attempt
            });
            f.form->Command2->click(); // a nested run, until the end
        });
    });
    const qsizetype decodesBefore = 1;
    auto previous = f.link->onRead;
    f.link->onRead = [&, previous](int n) {
        if (previous)
            previous(n);
        if (f.collect.records.size() == decodesBefore + 1)
            f.receiver->endProgram(0);
    };
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
    QVERIFY(!endingAfterPress);
    QVERIFY(watchingAfterPress);
    QVERIFY(attemptsAfterPress >= 2); // the press's own attempt and the new run's open
    QCOMPARE(f.notices.size(), 2);
    QCOMPARE(f.link->openCount, 2);
    QCOMPARE(f.collect.records.size(), decodesBefore + 1);
    QVERIFY(seqCountsOn(f.collect.records));
}

void KeepWatchTest::failuresThatStillEnd_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("keepWatch");
    QTest::addColumn<LinkFailure::Kind>("kind");
    QTest::addColumn<bool>("atFirstPress");
    QTest::addColumn<QString>("told");
    // A wrong port is the operator's to mend: waiting for it would hide the mistake.
    QTest::newRow("port missing at the first press")    << true  << LinkFailure::Kind::Open     << true  << "Impossibile aprire";
    QTest::newRow("line settings refused while open")   << true  << LinkFailure::Kind::Settings << false << "non accetta";
    QTest::newRow("line lost, not keeping watch")       << false << LinkFailure::Kind::Lost     << false << "interrotta";
    // clang-format on
}

void KeepWatchTest::failuresThatStillEnd()
{
    QFETCH(bool, keepWatch);
    QFETCH(LinkFailure::Kind, kind);
    QFETCH(bool, atFirstPress);
    QFETCH(QString, told);
    WatchingReceiver f;
    f.receiver->setKeepWatch(keepWatch);
    QCOMPARE(f.receiver->keepWatch(), keepWatch);
    Watchdog watchdog(*f.receiver, 20000);
    f.feedFrames();
    if (atFirstPress) {
        f.link->failNextOpen = QStringLiteral("No such file or directory");
    } else {
        f.atRead(firstDecodeRead + 3, [&] {
            if (kind == LinkFailure::Kind::Lost) {
                f.link->loseLine(QStringLiteral("Input/output error"));
                return;
            }
            f.link->setPortOpen(false);
            emit f.link->failed(LinkFailure{kind, 1, f.link->devicePath(), QStringLiteral("x")});
        });
    }
    f.form->Command2->click(); // returns at the end

    QCOMPARE(f.receiver->exitCode(), 1);
    QCOMPARE(f.messages.size(), 1);
    QVERIFY2(f.messages.first().contains(told), qPrintable(f.messages.first()));
    QVERIFY2(f.messages.first().contains("Il programma termina"), qPrintable(f.messages.first()));
    QVERIFY(f.notices.isEmpty());
    QVERIFY(!f.receiver->isWatching());
    QCOMPARE(f.link->openAttempts, 1);
}

void KeepWatchTest::farEndTakenAwayAndBack_data()
{
    QTest::addColumn<bool>("keepWatch");
    QTest::newRow("keeping watch") << true;
    QTest::newRow("not keeping watch") << false;
}

void KeepWatchTest::farEndTakenAwayAndBack()
{
    QFETCH(bool, keepWatch);
    if (!SocatCable::available())
        QSKIP("socat is not installed");
    SocatCable cable;
    QVERIFY(cable.start());
    PortOverride com1(1, cable.receiverEnd());
    QStringList failures, notices;
    Controller receiver(std::make_unique<QtSerialLink>(),
                        OperatorMessages([&](const QString &m) { failures << m; },
                                         [&](const Notice &n) {
                                             if (!n.text.isEmpty())
                                                 notices << n.text;
                                         }));
    receiver.setKeepWatch(keepWatch);
    Collect collect;
    receiver.addOutlet(&collect);
    Form1 &form = receiver.window();
    Watchdog watchdog(receiver, 40000);

    SampleTransmitter transmitter(cable);
    transmitter.start();

    // The scene, looked at every 50 ms from inside the receive run's wait.
    enum class Step { Receiving, Away, Back } step = Step::Receiving;
    qsizetype decodesAtLoss = 0;
    QElapsedTimer away;
    bool redWhileAway = false, watchingWhileAway = false, runningWhenBack = false;
    int readCountsAfterBack = 0;
    QObject::connect(form.Text10, &TextField::textChanged, [&] {
        if (step == Step::Back && notices.size() == 2)
            ++readCountsAfterBack;
    });
    QTimer scene;
    QObject::connect(&scene, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Receiving:
            if (collect.records.size() < 2)
                return;
            decodesAtLoss = collect.records.size();
            cable.stop(); // the far end goes: the receiver's side hangs up
            away.start();
            step = Step::Away;
            return;
        case Step::Away:
            if (notices.size() == 1) {
                redWhileAway = !form.Shape1->fillSolid();
                watchingWhileAway = receiver.isWatching();
            }
            // Long enough for an attempt to find the device missing.
            if (away.elapsed() < 3000)
                return;
            if (!cable.start())
                receiver.endProgram(98);
            step = Step::Back;
            return;
        case Step::Back:
            if (collect.records.size() < decodesAtLoss + 2 || readCountsAfterBack < 36)
                return;
            runningWhenBack = !receiver.isEnding();
            form.Command3->click(); // "Esci"
            return;
        }
    });
    scene.start(50);
    form.Command2->click(); // returns when the program ends

    if (!keepWatch) {
        // As ever: the one failure message, then the end with status 1.
        QCOMPARE(receiver.exitCode(), 1);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains("interrotta"), qPrintable(failures.first()));
        QVERIFY(notices.isEmpty());
        QCOMPARE(collect.records.size(), decodesAtLoss);
        QCOMPARE(collect.states, (QList<QByteArray>{"closed", "receiving", "closed"}));
        return;
    }
    // The outlets hear the line lost while it is awaited, and back.
    QCOMPARE(collect.states,
             (QList<QByteArray>{"closed", "receiving", "lost", "receiving", "closed"}));
    QCOMPARE(receiver.exitCode(), 0);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QVERIFY(redWhileAway);
    QVERIFY(watchingWhileAway);
    QVERIFY(runningWhenBack);
    QCOMPARE(notices.size(), 2);
    for (const QString &part :
         {QStringLiteral("COM 1"), cable.receiverEnd(), QStringLiteral("interrotta")})
        QVERIFY2(notices[0].contains(part), qPrintable(notices[0]));
    for (const QString &part :
         {QStringLiteral("COM 1"), cable.receiverEnd(), QStringLiteral("riprende")})
        QVERIFY2(notices[1].contains(part), qPrintable(notices[1]));
    QVERIFY(readCountsAfterBack >= 36);
    QVERIFY(collect.records.size() >= decodesAtLoss + 2);
    QVERIFY(seqCountsOn(collect.records));
    QCOMPARE(collect.records.last().device, cable.receiverEnd());
    QVERIFY(!receiver.link().portOpen());
}

void KeepWatchTest::silentLineIsMarkedAndTold()
{
    if (!SocatCable::available())
        QSKIP("socat is not installed");
    // The note tells the time on the operator's clock, not UTC's.
    const LocalZone zone(halfHourRules);
    SocatCable cable;
    QVERIFY(cable.start());
    PortOverride com1(1, cable.receiverEnd());
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTemporaryDir store;
    CommandLine line;
    line.mqtt.emplace();
    line.mqtt->host = QStringLiteral("127.0.0.1");
    line.mqtt->port = broker.port();
    line.mqtt->station = QStringLiteral("tst-silent");
    line.mqtt->storeDir = store.filePath(QStringLiteral("store"));
    const QString lineTopic = line.mqtt->lineTopic();
    MqttSubscriber subscriber(broker.port(), lineTopic, QStringLiteral("tst-silent-sub"));
    QVERIFY(subscriber.start());
    OutletSet outlets([](const Notice &) {});
    QCOMPARE(outlets.start(line), QString());

    QStringList failures;
    QList<Notice> notices;
    auto receiver = std::make_unique<Controller>(
        std::make_unique<QtSerialLink>(), OperatorMessages([&](const QString &m) { failures << m; },
                                                           [&](const Notice &n) { notices << n; }));
    Collect collect, late;
    receiver->addOutlet(&collect);
    receiver->addOutlet(&outlets);
    Form1 &form = receiver->window();
    Watchdog watchdog(*receiver, 60000);

    SampleTransmitter transmitter(cable);
    transmitter.start();

    // What the panel says, looked at as a screen reader would.
    auto readingsOutdated = [&] {
        const auto readings = form.readings();
        return std::all_of(readings.begin(), readings.end(),
                           [](const TextField *f) { return f->isOutdated(); });
    };
    auto description = [](QObject *object) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
        return iface ? iface->text(QAccessible::Description) : QString();
    };

    enum class Step { Receiving, Quiet, Again } step = Step::Receiving;
    QDateTime lastDecodeBefore;
    qsizetype decodesBefore = 0;
    bool outdatedWhileFrames = false, silentSaid = false;
    QString noteWhileSilent, readingSaysWhileSilent, readingSaysAgain, noteAgain;
    QElapsedTimer quiet;
    QTimer scene;
    QObject::connect(&scene, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Receiving:
            outdatedWhileFrames = outdatedWhileFrames || readingsOutdated();
            if (collect.records.size() < 2)
                return;
            transmitter.stop(); // the transmitter falls silent; the cable stays
            decodesBefore = collect.records.size();
            lastDecodeBefore = collect.records.last().time;
            quiet.start();
            step = Step::Quiet;
            return;
        case Step::Quiet:
            if (receiver->lineWatch().state() != LineState::Silent) {
                if (quiet.elapsed() > 20000)
                    receiver->endProgram(97);
                return;
            }
            // Bytes on their way when the transmitter stopped may have made a decode or two.
            lastDecodeBefore = collect.records.last().time;
            silentSaid = readingsOutdated();
            // An outlet that comes now hears first what the line is doing.
            receiver->addOutlet(&late);
            noteWhileSilent = form.Shape1->description();
            readingSaysWhileSilent = description(form.Text1);
            transmitter.start();
            step = Step::Again;
            return;
        case Step::Again:
            if (collect.records.size() < decodesBefore + 1)
                return;
            readingSaysAgain = description(form.Text1);
            noteAgain = form.Shape1->description();
            if (!readingsOutdated())
                form.Command3->click(); // "Esci"
            return;
        }
    });
    scene.start(50);
    form.Command2->click(); // returns when the program ends
    // The scene reads the window, which goes below; the waits after it run the event loop.
    scene.stop();
    transmitter.stop();
    outlets.finish(2000);
    const int exitCode = receiver->exitCode();
    // Gone, and with it its block on every event: the subscriber's output can be read again.
    receiver.reset();

    QCOMPARE(exitCode, 0);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QVERIFY(!outdatedWhileFrames);
    // Marked once ten seconds have gone by without a decode: not before, and soon after. The
    // outlet hears of a decode a moment after the watch starts counting from it, hence the
    // millisecond below ten seconds.
    const qsizetype silentIndex = collect.states.indexOf("silent");
    QVERIFY(silentIndex >= 0);
    const qint64 silentAt = collect.stateAt[silentIndex];
    qint64 lastDecodeAt = -1;
    for (qint64 at : collect.putAt)
        if (at < silentAt)
            lastDecodeAt = at;
    QVERIFY(lastDecodeAt >= 0);
    const qint64 quietMs = (silentAt - lastDecodeAt) / 1000000;
    QVERIFY2(quietMs >= 9999 && quietMs <= 11000, qPrintable(QString::number(quietMs)));
    QVERIFY(silentSaid);
    QCOMPARE(readingSaysWhileSilent, QStringLiteral("Valore non aggiornato"));
    // The last decode's time five hours and a half on: the operator's clock.
    const QString since =
        lastDecodeBefore.toUTC().addSecs(5 * 3600 + 30 * 60).toString(QStringLiteral("HH:mm:ss"));
    QVERIFY2(noteWhileSilent.contains(QStringLiteral("Nessuna trama decodificata dalle ") + since),
             qPrintable(noteWhileSilent));
    // The operator hears of it outside the window too, as of an alarm: the port, its device and
    // since when; withdrawn once frames come again, and nothing else told.
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[0].cause, QStringLiteral("line-silent"));
    QVERIFY(!notices[0].ended);
    QVERIFY(notices[0].urgent);
    QCOMPARE(notices[0].title, QStringLiteral("Nessun dato dal trasmettitore"));
    const QString told = QStringLiteral("Porta COM 1 (%1): nessuna trama decodificata dalle %2.")
                             .arg(cable.receiverEnd(), since);
    QVERIFY2(notices[0].text.startsWith(told), qPrintable(notices[0].text));
    QCOMPARE(notices[1].cause, QStringLiteral("line-silent"));
    QVERIFY(notices[1].ended);
    QCOMPARE(notices[1].text, QString());
    // The next decode makes them current again: the description is the reading's own again.
    QVERIFY2(readingSaysAgain.startsWith(QStringLiteral("Dato 1: ")) &&
                 !readingSaysAgain.contains(QStringLiteral("non aggiornato")),
             qPrintable(readingSaysAgain));
    QVERIFY2(!noteAgain.contains(QStringLiteral("Nessuna trama")), qPrintable(noteAgain));
    // Every outlet hears each change once, in order.
    QCOMPARE(collect.states,
             (QList<QByteArray>{"closed", "receiving", "silent", "receiving", "closed"}));
    QCOMPARE(late.states, (QList<QByteArray>{"silent", "receiving", "closed"}));
    // The broker heard the same, in order, and keeps the last.
    // Before "Ricevi i dati" the line was closed; whether the broker heard that depends on how
    // soon it was connected.
    auto heard = [&] {
        QList<QByteArray> said = subscriber.payloadsOn(lineTopic);
        if (!said.isEmpty() && said.constFirst() == "closed")
            said.removeFirst();
        return said;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(heard().size() >= 4, heard().join(' ').constData(), 5000);
    QCOMPARE(heard(), (QList<QByteArray>{"receiving", "silent", "receiving", "closed"}));
    QCOMPARE(retainedMessage(broker.port(), lineTopic), QByteArray("closed"));
}

void KeepWatchTest::lineSilentFromItsStart()
{
    // A cable pulled out of the transmitter before the run: not a single decode to wait for.
    LineWatch watch;
    QList<LineState> states;
    connect(&watch, &LineWatch::stateChanged, this, [&](LineState state) { states << state; });
    QElapsedTimer clock;
    qint64 silentAfter = -1;
    connect(&watch, &LineWatch::stateChanged, this, [&](LineState state) {
        if (state == LineState::Silent)
            silentAfter = clock.elapsed();
    });
    const QDateTime start = QDateTime::currentDateTimeUtc();
    clock.start();
    watch.receiving();
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), LineState::Silent, 15000);
    QCOMPARE(states, (QList<LineState>{LineState::Receiving, LineState::Silent}));
    // Ten seconds of nothing make it silent: not before, and soon after.
    QVERIFY2(silentAfter >= 10000 && silentAfter <= 11000,
             qPrintable(QString::number(silentAfter)));
    // Silent since reception started.
    QVERIFY2(qAbs(watch.since().msecsTo(start)) < 1000, qPrintable(watch.since().toString()));
    // A run started again on the silent line changes nothing of what it says.
    watch.receiving();
    QCOMPARE(watch.state(), LineState::Silent);
    watch.decoded();
    QCOMPARE(watch.state(), LineState::Receiving);
}

void KeepWatchTest::silentNoteIsInLocalTime_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<QString>("note");
    QTest::newRow("Rome in winter")      << QByteArray(romeRules)     << QDateTime(QDate(2026, 12, 22), QTime(16, 15, 25), Qt::UTC) << "Nessuna trama decodificata dalle 17:15:25";
    QTest::newRow("Rome in summer")      << QByteArray(romeRules)     << QDateTime(QDate(2026, 7, 1), QTime(16, 15, 25), Qt::UTC)   << "Nessuna trama decodificata dalle 18:15:25";
    QTest::newRow("Rome, past midnight") << QByteArray(romeRules)     << QDateTime(QDate(2026, 12, 22), QTime(23, 30, 5), Qt::UTC)  << "Nessuna trama decodificata dalle 00:30:05";
    QTest::newRow("half an hour off")    << QByteArray(halfHourRules) << QDateTime(QDate(2026, 12, 22), QTime(20, 45, 10), Qt::UTC) << "Nessuna trama decodificata dalle 02:15:10";
    // clang-format on
}

void KeepWatchTest::silentNoteIsInLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, since);
    QFETCH(QString, note);
    const LocalZone local(zone.constData());
    QCOMPARE(silentNote(since), note);
}

QTEST_MAIN(KeepWatchTest)
#include "tst_keep_watch.moc"
