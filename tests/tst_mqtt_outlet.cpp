#include "child_process.h"
#include "mosquitto_broker.h"
#include "mqtt_proxy.h"
#include "outlet_setup.h"
#include "plant_labels.h"
#include "receiver_fixture.h"
#include "sample_record.h"
#include "watchdog.h"

#include "acquisition/frame_encoder.h"
#include "app/program.h"
#include "outlets/broker_reason.h"
#include "outlets/mqtt_outbox.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/mqtt_settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <csignal>
#include <functional>

#include <sys/mount.h>

Q_DECLARE_METATYPE(ChannelLabels)

namespace {

const QString prefix = QStringLiteral("prova");
const QString station = QStringLiteral("linea-3");
const QString probeTopic = prefix + QStringLiteral("/probe");

MqttSettings settingsFor(const MosquittoBroker &broker, const QTemporaryDir &store)
{
    MqttSettings settings =
        loopbackSettings(broker.port(), station, store.filePath(QStringLiteral("store")));
    settings.topicPrefix = prefix;
    return settings;
}

// A subscriber to everything under the prefix, keeping what it got across broker restarts.
MqttSubscriber subscriberTo(const MosquittoBroker &broker, const QString &clientId)
{
    return MqttSubscriber(broker.port(), prefix + QStringLiteral("/#"), clientId);
}

// Starts it and waits until the broker has its subscription in place.
bool listening(MqttSubscriber &subscriber)
{
    return subscriber.start() && subscriber.waitSubscribed(probeTopic);
}

// An outage from before the receiver starts: the broker runs until `subscriber` listens, so
// that the broker keeps the subscriber's session for the frames to come, and is stopped
// again. Empty when all went well, otherwise what failed.
QString outageAfterListening(MosquittoBroker &broker, MqttSubscriber &subscriber)
{
    if (!broker.start())
        return broker.errorText();
    if (!listening(subscriber))
        return QStringLiteral("the subscriber did not get its subscription");
    broker.stop();
    return {};
}

QList<qint64> sequence(qint64 first, qint64 last)
{
    QList<qint64> numbers;
    for (qint64 n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

// The seq of every frame the subscriber got, in arrival order.
QList<qint64> receivedSeqs(MqttSubscriber &subscriber, const MqttSettings &settings)
{
    QList<qint64> seqs;
    for (const QByteArray &payload : subscriber.payloadsOn(settings.frameTopic()))
        seqs << QJsonDocument::fromJson(payload).object().value(u"seq").toInteger(-1);
    return seqs;
}

QSet<qint64> asSet(const QList<qint64> &numbers)
{
    return QSet<qint64>(numbers.begin(), numbers.end());
}

// The numbers of `wanted` that are not in `got`, for the failure message.
QByteArray missing(const QList<qint64> &wanted, const QList<qint64> &got)
{
    QByteArray text = "missing:";
    const QSet<qint64> have = asSet(got);
    for (qint64 n : wanted)
        if (!have.contains(n))
            text += ' ' + QByteArray::number(n);
    return text;
}

// Between the controller and the outlet: keeps the seq of every decode put, then lets the
// test act from inside the receive loop.
class Tap final : public FrameOutlet {
public:
    explicit Tap(FrameOutlet &next) : next_(next) {}
    void put(const FrameRecord &record) override
    {
        seqs << record.seq;
        next_.put(record);
        if (afterPut)
            afterPut(record.seq);
    }

    QList<qint64> seqs;
    std::function<void(qint64)> afterPut;

private:
    FrameOutlet &next_;
};

// Feeds the sample frame one character every `milliseconds`: between characters the receive
// loop sleeps in its wait and handles events (the outlet's signals, the test's timers), as it
// does on a real line.
void paceFrames(ReceiverFixture &f, QTimer &pacer, int milliseconds)
{
    f.feedFrames();
    FakeLink *link = f.link;
    link->paused = true;
    auto previous = link->onRead;
    link->onRead = [link, previous](int n) {
        if (previous)
            previous(n);
        link->paused = true;
    };
    QObject::connect(&pacer, &QTimer::timeout, [link] { link->paused = false; });
    pacer.start(milliseconds);
}

// "Esci", clicked from the receive loop's next wait rather than from inside a decode.
void exitSoon(ReceiverFixture &f)
{
    QTimer::singleShot(0, f.form->Command3, &QPushButton::click);
}

// A tmpfs of `kilobytes` mounted on a fresh folder, for a disk that fills up; unmounted when the
// object goes. Needs the right to mount (root): isValid() tells.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    [[nodiscard]] bool isValid() const { return mounted_; }
    [[nodiscard]] QString path() const { return dir_.path(); }

    // Writes a file until the disk has no room left.
    void fill()
    {
        QFile filler(dir_.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(512, 'f');
        while (filler.write(block) == block.size()) {
        }
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// A station's frames 1 .. n, put one after the other.
void putFrames(MqttOutlet &outlet, qint64 first, qint64 last)
{
    for (qint64 seq = first; seq <= last; ++seq)
        outlet.put(sampleRecord(seq));
}

} // namespace

class MqttOutletTest : public QObject {
    Q_OBJECT

private slots:
    void brokerReasonInWords_data();
    void brokerReasonInWords();
    void unreachableBrokerIsToldWhy_data();
    void unreachableBrokerIsToldWhy();
    void framesArriveInOrderWithTheirKeys();
    void frameSpeaksThePlantsWords_data();
    void frameSpeaksThePlantsWords();
    void brokerOutageDuringReceptionLosesNothing();
    void brokenConnectionIsToldAndItsEndToo();
    void framesPutBeforeTheBrokerRunsArrive();
    void restartDuringAnOutageLosesNothing();
    void fullBufferDropsTheOldestAndTellsOnce();
    void killedStationIsOfflineByItsWill();
    void alarmActiveFollowsTheLamps_data();
    void alarmActiveFollowsTheLamps();
    void outboxOutlivesAKilledReceiver();
    void fullDiskKeepsTheFramesInMemory_data();
    void fullDiskKeepsTheFramesInMemory();
    void removedOutboxIsMadeAnew();
    void corruptOutboxIsToldAndFramesGoOn();
    void outboxThatOpensLateKeepsAnEarlierRunsFrames();
    void secondReceiverOfAStationIsRefused();
    void endAgainstABrokerThatNeverAcknowledges();
    void tlsChecksTheServer_data();
    void tlsChecksTheServer();
    void parseUrl_data();
    void parseUrl();
    void refusedAddressHidesItsPassword_data();
    void refusedAddressHidesItsPassword();
    void stationName_data();
    void stationName();
};

void MqttOutletTest::framesArriveInOrderWithTheirKeys()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-order"));
    QVERIFY(listening(subscriber));

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    constexpr qint64 frames = 5;
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver, 60000);
    Tap tap(outlet);
    f.receiver->addOutlet(&tap);
    QByteArray statusWhileRunning;
    tap.afterPut = [&](qint64 seq) {
        if (seq == 2)
            statusWhileRunning = retainedMessage(broker.port(), settings.statusTopic());
        if (seq == frames)
            exitSoon(f);
    };
    QTimer pacer;
    paceFrames(f, pacer, 2);
    f.form->Command2->click(); // returns when "Esci" has ended the program
    pacer.stop();
    const int exitCode = f.receiver->exitCode();
    const QString device = f.link->devicePath();
    // The ended program swallows every event until it is gone, the subscriber's output too.
    f.receiver.reset();
    outlet.finish(2000);

    QCOMPARE(exitCode, 0);
    QCOMPARE(tap.seqs, sequence(1, frames));
    QCOMPARE(statusWhileRunning, QByteArray("online"));
    QTRY_COMPARE_WITH_TIMEOUT(receivedSeqs(subscriber, settings).size(), int(frames), 10000);

    // One connection that never broke: each once, in the order of the decodes.
    QCOMPARE(receivedSeqs(subscriber, settings), sequence(1, frames));

    QStringList keys{"seq",   "time",         "port",         "device",     "readings",
                     "codes", "alarms",       "lamps",        "values",     "names",
                     "units", "wrong_letter", "alarm_active", "alarm_codes"};
    keys.sort();
    for (const QByteArray &payload : subscriber.payloadsOn(settings.frameTopic())) {
        QJsonParseError error;
        const QJsonObject frame = QJsonDocument::fromJson(payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, payload.constData());
        QCOMPARE(frame.keys(), keys);
        QCOMPARE(frame.value(u"port").toString(), QStringLiteral("COM 1"));
        QCOMPARE(frame.value(u"device").toString(), device);
        QVERIFY2(
            QDateTime::fromString(frame.value(u"time").toString(), Qt::ISODateWithMs).isValid(),
            payload.constData());
        QCOMPARE(frame.value(u"codes").toArray(), QJsonArray({0, 1, 2, 51, 128, 255, 10, 200}));
        const QJsonArray readings = frame.value(u"readings").toArray();
        QCOMPARE(readings.size(), 8);
        for (const QJsonValue &reading : readings)
            QVERIFY2(reading.isDouble(), payload.constData());
        QCOMPARE(frame.value(u"alarms").toArray().size(), 8);
        QCOMPARE(frame.value(u"lamps").toArray().size(), 8);
        QVERIFY(frame.value(u"wrong_letter").isString());
    }

    QCOMPARE(retainedMessage(broker.port(), settings.statusTopic()), QByteArray("offline"));
    QCOMPARE(subscriber.payloadsOn(settings.statusTopic()).last(), QByteArray("offline"));
}

namespace {

// One decode with every field set: readings from code 0 to 255, lamps lit and out, a wrong
// letter, at a time of the test's choosing.
FrameRecord capturedRecord()
{
    FrameRecord record;
    record.seq = 7;
    record.time = QDateTime(QDate(2026, 3, 14), QTime(14, 2, 11, 250), QTimeZone::utc());
    record.port = QStringLiteral("COM 1");
    record.device = QStringLiteral("/dev/ttyUSB0");
    record.codes = {0, 1, 2, 51, 128, 255, 10, 200};
    record.alarms = {'n', 'x', 'n', 'x', 'k', 'x', 'x', 'x'};
    record.lamps = {LampState::Red,  LampState::Off, LampState::Blue, LampState::Off,
                    LampState::Blue, LampState::Off, LampState::Off,  LampState::Off};
    record.wrongLetter = QStringLiteral("q");
    return record;
}

// That frame as every earlier version published it.
const QByteArray capturedFrame =
    R"({"alarm_active":[true,false,true,false,true,false,false,false],"alarm_codes":"nxnxkxxx","alarms":[110,120,110,120,107,120,120,120],"codes":[0,1,2,51,128,255,10,200],"device":"/dev/ttyUSB0","lamps":["red","off","blue","off","blue","off","off","off"],"port":"COM 1","readings":[0,0,0.8,20,50.2,100,3.9,78.4],"seq":7,"time":"2026-03-14T14:02:11.250Z","wrong_letter":"q"})";

} // namespace

// The frame as published: what it always held, byte for byte, and beside it each reading on
// the plant's scale with its name and unit.
void MqttOutletTest::frameSpeaksThePlantsWords_data()
{
    // The three keys beside the rest, as JSON texts.
    QTest::addColumn<ChannelLabels>("labels");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<QByteArray>("units");
    QTest::newRow("a plain receiver")
        << ChannelLabels::defaults() << QByteArray("[0,0,0.8,20,50.2,100,3.9,78.4]")
        << QByteArray(
               R"(["Dato 1","Dato 2","Dato 3","Dato 4","Dato 5","Dato 6","Dato 7","Dato 8"])")
        << QByteArray(R"(["%","%","%","%","%","%","%","%"])");
    // Code 0 at -20 °C; 128 (50.2 %) at 12.03 bar; 255 at 3000 with no unit; 10 (3.9 %) at
    // 39 l/h; 200 (78.4 %) at 21.6 cm on a scale that falls.
    QTest::newRow("the plant's words")
        << plantLabels() << QByteArray("[-20,0,0.8,20,12.03,3000,39,21.6]")
        << QByteArray(R"(["Temperatura forno","Dato 2","Dato 3","Umidità relativa","Pressione",)"
                      R"("Giri motore","Portata","Livello vasca"])")
        << QByteArray(R"(["°C","%","%","%","bar","","l/h","cm"])");
}

void MqttOutletTest::frameSpeaksThePlantsWords()
{
    QFETCH(ChannelLabels, labels);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, names);
    QFETCH(QByteArray, units);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-words"));
    QVERIFY(listening(subscriber));
    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker, store);
    settings.labels = labels;
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    outlet.put(capturedRecord());
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloadsOn(settings.frameTopic()).size(), 1, 10000);
    outlet.finish(2000);
    const QByteArray payload = subscriber.payloadsOn(settings.frameTopic()).at(0);
    QJsonObject frame = QJsonDocument::fromJson(payload).object();
    const auto text = [&frame](const char *key) {
        return QJsonDocument(frame.value(QLatin1StringView(key)).toArray())
            .toJson(QJsonDocument::Compact);
    };
    QCOMPARE(text("values"), values);
    QCOMPARE(text("names"), names);
    QCOMPARE(text("units"), units);
    for (const char *added : {"values", "names", "units"})
        frame.remove(QLatin1StringView(added));
    // Whatever the plant calls its readings, the rest is the panel's.
    QCOMPARE(QJsonDocument(frame).toJson(QJsonDocument::Compact), capturedFrame);
}

void MqttOutletTest::brokerOutageDuringReceptionLosesNothing()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-outage"));
    QVERIFY(listening(subscriber));

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    ReceiverFixture f;
    Watchdog watchdog(*f.receiver, 90000);
    Tap tap(outlet);
    f.receiver->addOutlet(&tap);

    constexpr qint64 seqAtStop = 5;
    constexpr int outageMs = 12000;
    qint64 seqAtReturn = -1, seqAtReconnect = -1;
    qint64 reconnectMs = -1;
    bool lossSeen = false, restartFailed = false;
    QElapsedTimer sinceReturn;
    // The outlet's own word on its connection, looked at every few milliseconds: the loss and
    // the reconnect each last seconds.
    QTimer connectionWatch;
    bool wasConnected = true;
    connect(&connectionWatch, &QTimer::timeout, f.receiver.get(), [&] {
        const bool connected = outlet.isConnected();
        if (connected == wasConnected)
            return;
        wasConnected = connected;
        if (!connected)
            lossSeen = true;
        else if (sinceReturn.isValid() && reconnectMs < 0) {
            reconnectMs = sinceReturn.elapsed();
            seqAtReconnect = tap.seqs.last();
        }
    });
    connectionWatch.start(10);
    tap.afterPut = [&](qint64 seq) {
        if (seq == seqAtStop) {
            broker.stop();
            QTimer::singleShot(outageMs, f.receiver.get(), [&] {
                restartFailed = !broker.start();
                sinceReturn.start();
                seqAtReturn = tap.seqs.last();
                if (restartFailed)
                    f.receiver->endProgram(98);
            });
        }
        if (seqAtReconnect > 0 && seq == seqAtReconnect + 5)
            exitSoon(f);
    };
    QTimer pacer;
    paceFrames(f, pacer, 3);
    f.form->Command2->click();
    pacer.stop();
    const int exitCode = f.receiver->exitCode();
    f.receiver.reset();
    outlet.finish(5000);

    QVERIFY2(!restartFailed, qPrintable(broker.errorText()));
    QCOMPARE(exitCode, 0);
    QVERIFY(lossSeen);
    // The window went on decoding while the broker was away.
    QVERIFY2(seqAtReturn > seqAtStop + 3, qPrintable(QString::number(seqAtReturn)));
    QVERIFY2(reconnectMs >= 0 && reconnectMs <= 6500, qPrintable(QString::number(reconnectMs)));
    QCOMPARE(tap.seqs, sequence(1, tap.seqs.last()));

    const QSet<qint64> put = asSet(tap.seqs);
    QTRY_VERIFY2_WITH_TIMEOUT(asSet(receivedSeqs(subscriber, settings)).contains(put),
                              missing(tap.seqs, receivedSeqs(subscriber, settings)).constData(),
                              15000);
    // Duplicates are allowed after a broken connection, frames nobody put are not.
    QCOMPARE(asSet(receivedSeqs(subscriber, settings)), put);
}

void MqttOutletTest::brokenConnectionIsToldAndItsEndToo()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet outlet;
    QStringList unreachable, reachable;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { unreachable << m; });
    connect(&outlet, &MqttOutlet::reachable, this, [&](const QString &m) { reachable << m; });
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    // Another client under the station's id: the broker closes the outlet's connection and
    // is still there at the next connect, so no connect fails in this outage.
    QProcess other;
    other.start(QStringLiteral("mosquitto_pub"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                 QString::number(broker.port()), QStringLiteral("-i"),
                 QStringLiteral("ricevitore-") + station, QStringLiteral("-t"), probeTopic,
                 QStringLiteral("-m"), QStringLiteral("x")});
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);

    // Both named as an operator writes an address: mqtt://, never the library's tcp://.
    QTRY_COMPARE_WITH_TIMEOUT(unreachable.size(), 1, 10000);
    QCOMPARE(unreachable[0], QStringLiteral("La connessione al broker MQTT mqtt://127.0.0.1:%1 "
                                            "si è interrotta. I dati ricevuti restano in attesa "
                                            "e il programma riprova ogni pochi secondi.")
                                 .arg(settings.port));
    QTRY_COMPARE_WITH_TIMEOUT(reachable.size(), 1, 10000);
    QCOMPARE(reachable[0], QStringLiteral("Il broker MQTT mqtt://127.0.0.1:%1 è di nuovo "
                                          "raggiungibile.")
                               .arg(settings.port));
    QVERIFY(outlet.isConnected());
    QCOMPARE(unreachable.size(), 1);
    outlet.finish(500);
}

void MqttOutletTest::framesPutBeforeTheBrokerRunsArrive()
{
    MosquittoBroker broker;
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-late-broker"));
    QCOMPARE(outageAfterListening(broker, subscriber), QString());

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    QCOMPARE(outlet.start(settings), QString());
    for (qint64 seq : sequence(1, 3))
        outlet.put(sampleRecord(seq));
    // The first connect has failed, as the operator is told: the rest go to a client that
    // waits to retry.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    QVERIFY(!outlet.isConnected());
    for (qint64 seq : sequence(4, 6))
        outlet.put(sampleRecord(seq));
    // The line changed while nobody could hear it: the broker hears it at the connect.
    outlet.lineStateChanged(LineState::Silent);

    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 6))), 13000);
    QVERIFY(outlet.isConnected());
    QCOMPARE(retainedMessage(broker.port(), settings.statusTopic()), QByteArray("online"));
    QCOMPARE(retainedMessage(broker.port(), settings.lineTopic()), QByteArray("silent"));
    outlet.finish(2000);
}

void MqttOutletTest::restartDuringAnOutageLosesNothing()
{
    MosquittoBroker broker;
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-restart"));
    QCOMPARE(outageAfterListening(broker, subscriber), QString());

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    {
        MqttOutlet first;
        QCOMPARE(first.start(settings), QString());
        for (qint64 seq : sequence(1, 5))
            first.put(sampleRecord(seq));
        first.finish(500); // nothing can go out: it all stays in the store
        QVERIFY(!first.isConnected());
    }

    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttOutlet second;
    QCOMPARE(second.start(settings), QString());
    second.put(sampleRecord(6));
    QTRY_VERIFY_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 6))), 15000);
    second.finish(2000);
}

void MqttOutletTest::fullBufferDropsTheOldestAndTellsOnce()
{
    MosquittoBroker broker; // its port, with nothing listening yet
    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker, store);
    constexpr int capacity = 300;
    settings.outboxFrames = capacity;
    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::messagesDropped, this, [&](const QString &m) { told << m; });
    QCOMPARE(outlet.start(settings), QString());

    const qint64 over = 5;
    const qint64 last = capacity + over;
    for (qint64 seq = 1; seq <= last; ++seq)
        outlet.put(sampleRecord(seq));
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QString::number(capacity)), qPrintable(told.first()));

    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-full"));
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QVERIFY(listening(subscriber));
    // In order, so once the newest is there every older one that was kept is too.
    QTRY_VERIFY_WITH_TIMEOUT(receivedSeqs(subscriber, settings).contains(last), 30000);
    const QSet<qint64> got = asSet(receivedSeqs(subscriber, settings));
    for (qint64 seq = 1; seq <= over; ++seq)
        QVERIFY2(!got.contains(seq), qPrintable(QString::number(seq)));
    // The full buffer's worth, the newest.
    QCOMPARE(got.size(), qsizetype(capacity));
    QVERIFY(got.contains(over + 1));
    // With everything acknowledged the end waits for nothing, dropped frames included.
    QTRY_COMPARE_WITH_TIMEOUT(outlet.waitingCount(), 0, 10000);
    QElapsedTimer end;
    end.start();
    outlet.finish(2000);
    const qint64 endMs = end.elapsed();
    QVERIFY2(endMs < 100, qPrintable(QString::number(endMs)));
    QCOMPARE(retainedMessage(broker.port(), settings.statusTopic()), QByteArray("offline"));
}

void MqttOutletTest::killedStationIsOfflineByItsWill()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    // A program killed outright says nothing more: the broker says it for it.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child-outlet"), QString::number(broker.port()), settings.storeDir});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(retainedMessage(broker.port(), settings.statusTopic()),
                              QByteArray("online"), 15000);
    QVERIFY(signalChild(child, SIGKILL));
    QVERIFY(child.waitForFinished());
    QTRY_COMPARE_WITH_TIMEOUT(retainedMessage(broker.port(), settings.statusTopic()),
                              QByteArray("offline"), 15000);
}

void MqttOutletTest::outboxOutlivesAKilledReceiver()
{
    MosquittoBroker broker;
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-killed"));
    QCOMPARE(outageAfterListening(broker, subscriber), QString());

    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker, store);
    // Strays in the folder are none of the outbox's business.
    QVERIFY(QDir().mkpath(settings.storeDir + QStringLiteral("/altro")));
    QFile junk(settings.storeDir + QStringLiteral("/junk.txt"));
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("x") == 1);
    junk.close();

    // Killed outright during the outage, with its frames in the outbox only.
    constexpr qint64 frames = 8;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-outlet"), QString::number(broker.port()),
                 settings.storeDir, QString::number(frames)});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 15000);
    QCOMPARE(child.readLine().trimmed(), QByteArray("put"));
    QVERIFY(signalChild(child, SIGKILL));
    QVERIFY(child.waitForFinished());

    // The next run names the broker another way: the frames are the station's all the same.
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    settings.host = QStringLiteral("localhost");
    auto next = std::make_unique<MqttOutlet>();
    QStringList told;
    connect(next.get(), &MqttOutlet::trouble, this, [&](const QString &m) { told << m; });
    QCOMPARE(next->start(settings), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, frames))),
        missing(sequence(1, frames), receivedSeqs(subscriber, settings)).constData(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(next->waitingCount(), 0, 5000);
    next->finish(2000);
    next.reset();
    QCOMPARE(told, QStringList());
    // Sent once: they left the outbox with their acknowledgement.
    MqttOutlet third;
    QCOMPARE(third.start(settings), QString());
    QCOMPARE(third.waitingCount(), 0);
}

void MqttOutletTest::fullDiskKeepsTheFramesInMemory_data()
{
    QTest::addColumn<bool>("brokerUp");
    QTest::newRow("broker up") << true;
    QTest::newRow("broker down, back later") << false;
}

void MqttOutletTest::fullDiskKeepsTheFramesInMemory()
{
    QFETCH(bool, brokerUp);
    SmallDisk disk(256);
    if (!disk.isValid())
        QSKIP("no right to mount a small tmpfs");
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-full-disk"));
    QVERIFY(listening(subscriber));
    if (!brokerUp)
        broker.stop();

    MqttSettings settings = settingsFor(broker, QTemporaryDir());
    settings.storeDir = disk.path() + QStringLiteral("/store");
    MqttOutlet outlet;
    // What is told of the outbox; the broker away in one row is told as well, apart.
    QStringList told;
    connect(&outlet, &MqttOutlet::trouble, this, [&](const QString &m) {
        if (m.contains(outlet.outboxPath()))
            told << m;
    });
    QCOMPARE(outlet.start(settings), QString());
    putFrames(outlet, 1, 3);
    disk.fill();
    putFrames(outlet, 4, 40);
    QTRY_COMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("spazio esaurito")), qPrintable(told.first()));

    if (!brokerUp)
        QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 40))),
        missing(sequence(1, 40), receivedSeqs(subscriber, settings)).constData(), 15000);
    QCOMPARE(asSet(receivedSeqs(subscriber, settings)), asSet(sequence(1, 40)));
    outlet.finish(2000);
    QCOMPARE(told.size(), 1);
}

void MqttOutletTest::removedOutboxIsMadeAnew()
{
    MosquittoBroker broker;
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-removed"));
    QCOMPARE(outageAfterListening(broker, subscriber), QString());

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    QStringList told;
    {
        MqttOutlet outlet;
        connect(&outlet, &MqttOutlet::trouble, this, [&](const QString &m) { told << m; });
        QCOMPARE(outlet.start(settings), QString());
        putFrames(outlet, 1, 4);
        // Folder and all, during the outage.
        QVERIFY(QDir(settings.storeDir).removeRecursively());
        putFrames(outlet, 5, 8);
        QVERIFY(QFileInfo::exists(outlet.outboxPath()));
        QTRY_COMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("ricreato")), qPrintable(told.first()));
        outlet.finish(500);
    }
    // Everything is in the new file: a later run sends it all.
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttOutlet next;
    QCOMPARE(next.start(settings), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 8))),
        missing(sequence(1, 8), receivedSeqs(subscriber, settings)).constData(), 15000);
    next.finish(2000);
    QCOMPARE(told.size(), 1);
}

void MqttOutletTest::corruptOutboxIsToldAndFramesGoOn()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-corrupt"));
    QVERIFY(listening(subscriber));
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    QVERIFY(QDir().mkpath(settings.storeDir));
    const QString path =
        QDir(settings.storeDir).filePath(MqttOutbox::fileNameFor(settings.station));
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, '\x5a'));
    garbage.close();

    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::trouble, this, [&](const QString &m) { told << m; });
    QCOMPARE(outlet.start(settings), QString());
    putFrames(outlet, 1, 5);
    QTRY_VERIFY_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 5))), 10000);
    outlet.finish(2000);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("danneggiato")) && told.first().contains(path),
             qPrintable(told.first()));
    // The operator's file is left for them to look at.
    QCOMPARE(QFileInfo(path).size(), 8192);
}

void MqttOutletTest::outboxThatOpensLateKeepsAnEarlierRunsFrames()
{
    MosquittoBroker broker;
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-late-file"));
    QCOMPARE(outageAfterListening(broker, subscriber), QString());
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    QString path;
    {
        MqttOutlet first;
        QCOMPARE(first.start(settings), QString());
        putFrames(first, 1, 3);
        path = first.outboxPath();
        first.finish(200);
    }
    // The next run finds its file unreadable for a while (a disk that comes up late)...
    const QString aside = path + QStringLiteral(".aside");
    QVERIFY(QFile::rename(path, aside));
    {
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, '\x5a'));
    }
    {
        MqttOutlet second;
        QCOMPARE(second.start(settings), QString());
        putFrames(second, 4, 5);
        // ...then the file is back, with the first run's frames in it.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(aside, path));
        putFrames(second, 6, 6);
        QCOMPARE(second.waitingCount(), 6);
        second.finish(200);
    }
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttOutlet third;
    QCOMPARE(third.start(settings), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(
        asSet(receivedSeqs(subscriber, settings)).contains(asSet(sequence(1, 6))),
        missing(sequence(1, 6), receivedSeqs(subscriber, settings)).constData(), 15000);
    // The earlier run's frames first, in their order.
    QCOMPARE(receivedSeqs(subscriber, settings).mid(0, 3), sequence(1, 3));
    third.finish(2000);
}

void MqttOutletTest::secondReceiverOfAStationIsRefused()
{
    MosquittoBroker broker;
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet first;
    QCOMPARE(first.start(settings), QString());

    // The whole program: refused before its window opens.
    CommandLine line;
    line.mqtt = settings;
    QStringList failures;
    const int status = runReceiver(line, [&](const QString &m) { failures << m; });
    QCOMPARE(status, 2);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains(station) && failures.first().contains(settings.storeDir),
             qPrintable(failures.first()));

    // Another station in the same folder has an outbox of its own, whatever the length of its
    // name (a file name has at most 255 bytes).
    MqttSettings other = settings;
    other.station = QString(300, u'l');
    MqttOutlet second;
    QCOMPARE(second.start(other), QString());
    QVERIFY(second.outboxPath() != first.outboxPath());
}

void MqttOutletTest::endAgainstABrokerThatNeverAcknowledges()
{
    // A broker that takes the connection and then never acknowledges a message: it answers
    // CONNECT with a CONNACK and reads everything else without a word.
    MqttProxy silent(0);
    QVERIFY(silent.port() > 0);
    QTemporaryDir store;
    MqttSettings settings = settingsFor(MosquittoBroker(), store);
    settings.port = silent.port();
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);
    putFrames(outlet, 1, 3);

    QElapsedTimer end;
    end.start();
    outlet.finish(2000);
    const qint64 endMs = end.elapsed();
    QVERIFY2(endMs >= 1900 && endMs < 2500, qPrintable(QString::number(endMs)));
    // Nothing was acknowledged: it all waits for the next run.
    QCOMPARE(outlet.waitingCount(), 3);
}

void MqttOutletTest::alarmActiveFollowsTheLamps_data()
{
    // Each step's codes are sent until three decodes have seen them; the frame of the third is
    // checked. "o", "q" and the like leave a lamp as it was.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("active"); // per step: 1 for a lamp in alarm
    // clang-format off
    QTest::newRow("n, then x") << QStringList{"nnnnnnnn", "xxxxxxxx"}
                               << QStringList{"11111111", "00000000"};
    QTest::newRow("another code keeps a lamp in alarm") << QStringList{"nxnxnxnx", "oooooooo"}
                                                        << QStringList{"10101010", "10101010"};
    QTest::newRow("another code keeps a lamp out") << QStringList{"xxxxxxxx", "qqqqqqqq", "nnnnqqqq"}
                                                   << QStringList{"00000000", "00000000", "11110000"};
    QTest::newRow("no n from the start") << QStringList{"oooooooo"} << QStringList{"00000000"};
    QTest::newRow("n back after x") << QStringList{"nnxxnnxx", "xxnnqqqq", "nnnnnnnn"}
                                    << QStringList{"11001100", "00111100", "11111111"};
    // clang-format on
}

void MqttOutletTest::alarmActiveFollowsTheLamps()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, active);
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver, 30000);
    auto frameOf = [](const QString &alarms) {
        FrameContent content;
        for (int i = 0; i < 8; ++i)
            content.alarmCodes[i] = quint8(alarms.at(i).toLatin1());
        return QString::fromLatin1(encodeFrame(content));
    };
    int step = 0, decodesInStep = 0;
    QString frame = frameOf(steps.first());
    QList<QJsonObject> checked;
    f.link->onStarved = [&] {
        if (f.link->portOpen())
            f.link->queueText(QString(frame.at(f.link->reads % frame.size())));
    };
    struct Seen final : FrameOutlet {
        std::function<void(const FrameRecord &)> seen;
        void put(const FrameRecord &record) override { seen(record); }
    } seen;
    seen.seen = [&](const FrameRecord &record) {
        if (++decodesInStep < 3)
            return;
        checked << QJsonDocument::fromJson(frameJson(record)).object();
        decodesInStep = 0;
        if (++step == steps.size())
            f.receiver->endProgram(0);
        else
            frame = frameOf(steps.at(step));
    };
    f.receiver->addOutlet(&seen);
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    QCOMPARE(checked.size(), steps.size());
    for (int i = 0; i < steps.size(); ++i) {
        QString got;
        for (const QJsonValue &value : checked[i].value(u"alarm_active").toArray())
            got += value.isBool() ? (value.toBool() ? u'1' : u'0') : u'?';
        QCOMPARE(got, active.at(i));
        QCOMPARE(checked[i].value(u"alarm_codes").toString(), steps.at(i));
    }
}

void MqttOutletTest::tlsChecksTheServer_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<bool>("rightName");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("signed by the CA named, for this host") << true << true << true;
    // The system's store does not know the test's CA.
    QTest::newRow("no CA named") << false << true << false;
    QTest::newRow("a certificate for another host") << true << false << false;
    // clang-format on
}

void MqttOutletTest::tlsChecksTheServer()
{
    QFETCH(bool, withCa);
    QFETCH(bool, rightName);
    QFETCH(bool, delivered);
    MosquittoBroker broker;
    if (!broker.addTlsListeners())
        QSKIP("no openssl to make the certificates");
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber = subscriberTo(broker, QStringLiteral("tst-tls"));
    QVERIFY(listening(subscriber));

    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker, store);
    QCOMPARE(parseMqttUrl(QStringLiteral("mqtts://localhost:%1")
                              .arg(rightName ? broker.tlsPort() : broker.wrongNamePort()),
                          settings),
             QString());
    if (withCa)
        settings.caFile = broker.caFile();
    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    const ConnectCounter connects(rightName ? broker.tlsPort() : broker.wrongNamePort());
    QCOMPARE(outlet.start(settings), QString());
    outlet.put(sampleRecord(1));

    if (delivered) {
        QTRY_COMPARE_WITH_TIMEOUT(receivedSeqs(subscriber, settings), QList<qint64>{1}, 10000);
        QVERIFY(outlet.isConnected());
        QCOMPARE(told, QStringList());
    } else {
        // A handshake failed and its retry too (the third connect begins only once the
        // second has failed); the frame must not get through.
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(connects.begun() >= 3, 15000);
        QVERIFY(!outlet.isConnected());
        QCOMPARE(receivedSeqs(subscriber, settings), QList<qint64>());
        // The operator hears of it, once, with the address.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("localhost")), qPrintable(told.first()));
        // In words: the handshake, not the network, is what fails.
        QVERIFY2(told.first().contains(QStringLiteral("connessione sicura (TLS)")),
                 qPrintable(told.first()));
    }
    outlet.finish(500);
}

Q_DECLARE_METATYPE(std::optional<BrokerReach>)

void MqttOutletTest::brokerReasonInWords_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<std::optional<BrokerReach>>("reach");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("words");
    // clang-format off
    QTest::newRow("no such host") << -1 << std::optional(BrokerReach::NameNotFound) << false
                                  << "nome del broker non trovato";
    QTest::newRow("nobody on the port") << -1 << std::optional(BrokerReach::Refused) << false
                                        << "connessione rifiutata: nessun broker in ascolto su quella porta";
    QTest::newRow("no answer") << -1 << std::optional(BrokerReach::Unreachable) << false
                               << "broker non raggiungibile";
    QTest::newRow("TLS handshake fails") << -1 << std::optional(BrokerReach::Answered) << true
                                         << "la connessione sicura (TLS) non riesce: certificato non valido o broker senza TLS su quella porta";
    QTest::newRow("plain port answers but no MQTT") << -1 << std::optional(BrokerReach::Answered)
                                                    << false << "il broker non risponde come un broker MQTT";
    QTest::newRow("bad user name or password") << 4 << std::optional<BrokerReach>() << false
                                               << "nome utente o password non accettati dal broker (risposta CONNACK del broker, codice 4)";
    QTest::newRow("not authorised") << 5 << std::optional<BrokerReach>() << false
                                    << "il broker non autorizza l'accesso (nome utente o password) (risposta CONNACK del broker, codice 5)";
    QTest::newRow("a refusal wins over what the probe met")
        << 2 << std::optional(BrokerReach::Answered) << false << "il broker rifiuta l'identificativo del client (il nome della stazione) (risposta CONNACK del broker, codice 2)";
    QTest::newRow("no probe, no refusal")
        << -1 << std::optional<BrokerReach>() << false << "broker non raggiungibile";
    // clang-format on
}

void MqttOutletTest::brokerReasonInWords()
{
    QFETCH(int, code);
    QFETCH(std::optional<BrokerReach>, reach);
    QFETCH(bool, tls);
    QFETCH(QString, words);
    // The words alone: the library's "[TCP/TLS connect failure]" never follows them.
    QCOMPARE(brokerReason(code, reach, tls), words);
    // A refusal the broker itself sent needs no look at the network.
    QCOMPARE(needsProbe(code), code < 1 || code > 5);
}

void MqttOutletTest::unreachableBrokerIsToldWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("words");
    // A name that does not resolve depends on the machine's resolver (offline it is "try again
    // later"): its words are checked in the table above.
    QTest::newRow("nobody listening") << QStringLiteral("127.0.0.1") << "connessione rifiutata";
}

void MqttOutletTest::unreachableBrokerIsToldWhy()
{
    QFETCH(QString, host);
    QFETCH(QString, words);
    // A port that was free a moment ago: nothing listens there.
    MosquittoBroker unused;
    QTemporaryDir store;
    MqttSettings settings = settingsFor(unused, store);
    // The address as the operator wrote it, which is how the notice names it.
    const QString written = QStringLiteral("mqtt://%1:%2").arg(host).arg(unused.port());
    QCOMPARE(parseMqttUrl(written, settings), QString());
    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    const ConnectCounter connects(unused.port());
    QCOMPARE(outlet.start(settings), QString());
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 15000);
    QVERIFY2(told.first().contains(words) && told.first().contains(written + u':'),
             qPrintable(told.first()));
    // No word of the library's own: neither its scheme nor its bracketed English.
    QVERIFY2(!told.first().contains(QStringLiteral("tcp://")) && !told.first().contains(u'['),
             qPrintable(told.first()));
    // Told once for the outage, not at every retry: the fourth connect begins only once the
    // second and the third have failed.
    QTRY_VERIFY_WITH_TIMEOUT(connects.begun() >= 4, 20000);
    QCOMPARE(told.size(), 1);
    outlet.finish(200);
}

void MqttOutletTest::parseUrl_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::newRow("mqtt, default port") << "mqtt://broker.example" << false << false
                                        << "broker.example" << 1883 << "";
    QTest::newRow("mqtts, default port and TLS") << "mqtts://broker.example" << false << true
                                                 << "broker.example" << 8883 << "";
    QTest::newRow("user and port") << "mqtt://operatore@broker.example:1999" << false << false
                                   << "broker.example" << 1999 << "operatore";
    QTest::newRow("password in the address") << "mqtt://operatore:segreta@broker.example"
                                             << true << false << "" << 0 << "";
    QTest::newRow("another scheme") << "http://broker.example" << true << false << "" << 0 << "";
    QTest::newRow("no host") << "mqtt://" << true << false << "" << 0 << "";
    QTest::newRow("no host, only a port") << "mqtt://:1883" << true << false << "" << 0 << "";
    // clang-format on
}

void MqttOutletTest::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    MqttSettings settings;
    const QString reason = parseMqttUrl(url, settings);
    QCOMPARE(reason.isEmpty(), !refused);
    if (refused)
        return;
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QCOMPARE(settings.tls, tls);
    QCOMPARE(settings.host, host);
    QCOMPARE(settings.port, port);
    QCOMPARE(settings.user, user);
    QCOMPARE(settings.serverUri(),
             QStringLiteral("%1://%2:%3")
                 .arg(tls ? QStringLiteral("ssl") : QStringLiteral("tcp"), host)
                 .arg(port));
    // What the program tells reads as it was written.
    QCOMPARE(settings.address(), url);
}

void MqttOutletTest::refusedAddressHidesItsPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a space in the host") << "mqtt://u:secret@bad host:1883"
                                         << "\"mqtt://u:***@bad host:1883\"";
    QTest::newRow("a port out of range") << "mqtt://u:secret@host:99999"
                                         << "\"mqtt://u:***@host:99999\"";
    QTest::newRow("another scheme") << "ftp://u:secret@host"
                                    << "\"ftp://u:***@host\"";
    // A path or port 0 beside a password: refused for the password, without the address.
    QTest::newRow("a path") << "mqtt://u:secret@host/x"
                            << "";
    QTest::newRow("port 0") << "mqtt://u:secret@host:0"
                            << "";
    QTest::newRow("an @ in the password") << "mqtt://u:se@cret@bad host"
                                          << "\"mqtt://u:***@bad host\"";
    QTest::newRow("no scheme") << "u:secret@bad host"
                               << "\"u:***@bad host\"";
    // Characters that end an address's host part elsewhere, written unencoded in the password.
    QTest::newRow("a / in the password") << "mqtt://u:se/cret@bad host"
                                         << "\"mqtt://u:***@bad host\"";
    QTest::newRow("a ? in the password") << "mqtt://u:se?cret@bad host"
                                         << "\"mqtt://u:***@bad host\"";
    QTest::newRow("a # in the password") << "mqtt://u:se#cret@bad host"
                                         << "\"mqtt://u:***@bad host\"";
    // Said without the address at all.
    QTest::newRow("a password in a good address") << "mqtt://u:secret@host"
                                                  << "";
}

// Whatever the address does wrong, its refusal (on stderr and in the box) shows no password.
void MqttOutletTest::refusedAddressHidesItsPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    MqttSettings settings;
    const QString reason = parseMqttUrl(url, settings);
    QVERIFY(!reason.isEmpty());
    QVERIFY2(!reason.contains(QStringLiteral("secret")) && !reason.contains(QStringLiteral("cret")),
             qPrintable(reason));
    if (!shown.isEmpty())
        QVERIFY2(reason.contains(shown), qPrintable(reason));
}

void MqttOutletTest::stationName_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("refused");
    QTest::newRow("single-level wildcard") << "linea+3" << true;
    QTest::newRow("multi-level wildcard") << "linea#" << true;
    QTest::newRow("level separator") << "linea/3" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("plain name") << "linea-3" << false;
    // clang-format on
}

void MqttOutletTest::stationName()
{
    QFETCH(QString, station);
    QFETCH(bool, refused);
    QCOMPARE(checkStationName(station).isEmpty(), !refused);
}

namespace {

// The child of killedStationIsOfflineByItsWill and outboxOutlivesAKilledReceiver: connects
// (or tries to), puts the number of frames its last argument names, if any, says so, and waits
// to be killed.
int childOutlet(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MqttSettings settings = loopbackSettings(QString::fromLocal8Bit(argv[2]).toInt(), station,
                                             QString::fromLocal8Bit(argv[3]));
    settings.topicPrefix = prefix;
    MqttOutlet outlet;
    if (!outlet.start(settings).isEmpty())
        return 3;
    if (argc == 5) {
        putFrames(outlet, 1, QString::fromLocal8Bit(argv[4]).toLongLong());
        std::fputs("put\n", stdout);
        std::fflush(stdout);
    }
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if ((argc == 4 || argc == 5) && qstrcmp(argv[1], "--child-outlet") == 0)
        return childOutlet(argc, argv);
    QApplication app(argc, argv);
    MqttOutletTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mqtt_outlet.moc"
