// The broker outlet against brokers as an integrator's plant has them: a mosquitto in its default
// configuration (1000 messages queued for a subscriber at most), a subscriber that lags, a
// broker that never acknowledges (a proxy of ours in front of mosquitto that swallows PUBACK),
// a week's backlog, and two receivers of one station.

#include "child_process.h"
#include "mqtt_proxy.h"
#include "outlet_setup.h"
#include "sample_record.h"

#include "outlets/mqtt_outlet.h"
#include "outlets/mqtt_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString prefix = QStringLiteral("impianto");
const QString station = QStringLiteral("linea-7");

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QByteArray remainingLength(qsizetype length)
{
    QByteArray out;
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0)
            byte = char(byte | 0x80);
        out += byte;
    } while (length > 0);
    return out;
}

QByteArray mqttString(const QByteArray &text)
{
    return QByteArray(1, char(text.size() >> 8)) + char(text.size() & 0xff) + text;
}

// Debian's mosquitto with nothing in its configuration but a listener on loopback: every limit
// is the default one (max_queued_messages 1000, max_inflight_messages 20), as a plant's broker
// set up from the package has them.
class DefaultMosquitto {
public:
    DefaultMosquitto() : port_(freePort())
    {
        QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        QByteArray text =
            "listener " + QByteArray::number(port_) + " 127.0.0.1\nallow_anonymous true\n";
        if (::geteuid() == 0)
            text += "user root\n";
        config.write(text);
    }
    ~DefaultMosquitto()
    {
        if (signalChild(process_, SIGTERM))
            process_.waitForFinished(5000);
    }
    DefaultMosquitto(const DefaultMosquitto &) = delete;
    DefaultMosquitto &operator=(const DefaultMosquitto &) = delete;

    [[nodiscard]] bool start()
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("mosquitto"),
                       {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
        if (!process_.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       const int fd = connectTo(port_);
                       if (fd >= 0)
                           ::close(fd);
                       return fd >= 0 || process_.state() != QProcess::Running;
                   },
                   10000) &&
               process_.state() == QProcess::Running;
    }
    [[nodiscard]] int port() const { return port_; }

private:
    QTemporaryDir dir_;
    int port_;
    QProcess process_;
};

// A subscriber that takes `perSecond` messages a second at most, as a historian that writes each
// frame to its database does: it acknowledges a QoS 1 message when its turn comes, so that the
// broker queues the rest for it, and drops what is beyond its queue. mosquitto_sub keeps up with
// anything on this machine and would not show it.
class LaggingSubscriber {
public:
    LaggingSubscriber(int port, const QString &topic, int perSecond)
        : port_(port), topic_(topic.toUtf8()),
          pause_(std::chrono::microseconds(1000000 / perSecond))
    {
    }
    ~LaggingSubscriber()
    {
        stop_ = true;
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    LaggingSubscriber(const LaggingSubscriber &) = delete;
    LaggingSubscriber &operator=(const LaggingSubscriber &) = delete;

    // Connects, subscribes, and waits for the SUBACK.
    [[nodiscard]] bool start()
    {
        fd_ = connectTo(port_);
        if (fd_ < 0)
            return false;
        const QByteArray connect = mqttString("MQTT") + char(4) + char(0x02) + char(0) + char(0) +
                                   mqttString("tst-historian");
        const QByteArray subscribe = QByteArray("\x00\x01", 2) + mqttString(topic_) + char(1);
        if (!writeAll(fd_, char(0x10) + remainingLength(connect.size()) + connect) ||
            !writeAll(fd_, char(0x82) + remainingLength(subscribe.size()) + subscribe))
            return false;
        thread_ = std::thread([this] { run(); });
        return QTest::qWaitFor([this] { return subscribed_.load(); }, 10000);
    }

    [[nodiscard]] QList<QByteArray> payloads()
    {
        std::lock_guard guard(lock_);
        return payloads_;
    }

private:
    void run()
    {
        QByteArray bytes;
        char buffer[65536];
        auto turn = std::chrono::steady_clock::now();
        while (!stop_) {
            while (const qsizetype length = packetLength(bytes)) {
                const QByteArray packet = bytes.left(length);
                bytes.remove(0, length);
                const int type = (packet.at(0) & 0xf0) >> 4;
                if (type == 9)
                    subscribed_ = true;
                if (type != 3)
                    continue;
                const int qos = (packet.at(0) >> 1) & 3;
                qsizetype at = 1; // past the remaining length
                while (packet.at(at) & 0x80)
                    ++at;
                ++at;
                const int topicLength = (static_cast<unsigned char>(packet.at(at)) << 8) |
                                        static_cast<unsigned char>(packet.at(at + 1));
                at += 2 + topicLength;
                const QByteArray id = qos > 0 ? packet.mid(at, 2) : QByteArray();
                at += qos > 0 ? 2 : 0;
                std::this_thread::sleep_until(turn);
                turn = std::max(turn + pause_, std::chrono::steady_clock::now());
                {
                    std::lock_guard guard(lock_);
                    payloads_ << packet.mid(at);
                }
                if (qos > 0 && !writeAll(fd_, QByteArray("\x40\x02", 2) + id))
                    return;
            }
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            bytes.append(buffer, n);
        }
    }

    int port_;
    QByteArray topic_;
    std::chrono::steady_clock::duration pause_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> subscribed_{false};
    std::thread thread_;
    std::mutex lock_;
    QList<QByteArray> payloads_;
};

MqttSettings settingsFor(int port, const QTemporaryDir &store, const QString &folder = "store")
{
    MqttSettings settings = loopbackSettings(port, station, store.filePath(folder));
    settings.topicPrefix = prefix;
    return settings;
}

qint64 seqOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object().value(u"seq").toInteger(-1);
}

QList<qint64> seqsOf(const QList<QByteArray> &payloads)
{
    QList<qint64> seqs;
    for (const QByteArray &payload : payloads)
        if (const qint64 seq = seqOf(payload); seq >= 0)
            seqs << seq;
    return seqs;
}

bool strictlyAscending(const QList<qint64> &seqs)
{
    for (qsizetype i = 1; i < seqs.size(); ++i)
        if (seqs[i] <= seqs[i - 1])
            return false;
    return true;
}

bool publish(int port, const QString &topic, const QByteArray &payload, bool retained)
{
    QProcess pub;
    QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(port),     "-q", "1",
                          "-t", topic,       "-m", QString::fromUtf8(payload)};
    if (retained)
        arguments << QStringLiteral("-r");
    pub.start(QStringLiteral("mosquitto_pub"), arguments);
    return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit &&
           pub.exitCode() == 0;
}

// The retained message on `topic`, or empty.
QByteArray retained(int port, const QString &topic)
{
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-C", "1", "-W", "2",
               "--retained-only"});
    if (!sub.waitForFinished(10000))
        return {};
    return sub.readAllStandardOutput().trimmed();
}

} // namespace

class MqttDrainTest : public QObject {
    Q_OBJECT

private slots:
    void backlogReachesALaggingSubscriber_data();
    void backlogReachesALaggingSubscriber();
    void longOutageEarnsTheDrainNoBurst();
    void brokerThatNeverAcknowledgesHoldsOnlyTheWindow();
    void framesLostOnTheWayAreSentAgain();
    void aWeeksBacklogWaitsOnDisk();
    void outboxRemovedDuringADrainKeepsTheRest();
    void aFullOutboxCostsNoMemory();
    void newcomerStepsAsideForALiveHolder();
    void takenOverReceiverGivesWayOnce();
    void deadHoldersStationIsTakenAfterASecondLook();
};

void MqttDrainTest::backlogReachesALaggingSubscriber_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("loses");
    QTest::addColumn<int>("leastSeconds");
    // 1500 frames at 50 a second, a second's worth at once: 29 s at least.
    QTest::newRow("the default pace") << 0 << false << 28;
    // As fast as the broker acknowledges: the subscriber falls more than 1000 behind.
    QTest::newRow("unpaced: what the default guards against") << 100000 << true << 0;
}

void MqttDrainTest::backlogReachesALaggingSubscriber()
{
    QFETCH(int, rate);
    QFETCH(bool, loses);
    QFETCH(int, leastSeconds);
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker.port(), store);
    if (rate > 0)
        settings.drainRate = rate;
    // A historian's pace: twice the default drain, far below an unpaced one.
    LaggingSubscriber historian(broker.port(), settings.frameTopic(), 100);
    QVERIFY(historian.start());
    constexpr qint64 backlog = 1500;
    QVERIFY(writeBacklog(settings, 1, backlog));

    MqttOutlet outlet;
    QElapsedTimer drain;
    drain.start();
    QCOMPARE(outlet.start(settings), QString());
    QCOMPARE(outlet.waitingCount(), 1500);
    // New frames during the drain go after the backlog.
    QTRY_VERIFY_WITH_TIMEOUT(outlet.waitingCount() < 1400, 20000);
    for (qint64 seq = backlog + 1; seq <= backlog + 5; ++seq)
        outlet.put(sampleRecord(seq));
    QTRY_COMPARE_WITH_TIMEOUT(outlet.waitingCount(), 0, 60000);
    const qint64 seconds = drain.elapsed() / 1000;
    QVERIFY2(seconds >= leastSeconds, qPrintable(QString::number(seconds)));

    // Behind the last frame on the broker: when it arrives, everything the broker kept did.
    QVERIFY(publish(broker.port(), settings.frameTopic(), "{\"seq\":999999}", false));
    QTRY_VERIFY_WITH_TIMEOUT(seqsOf(historian.payloads()).contains(999999), 60000);
    QList<qint64> got = seqsOf(historian.payloads());
    got.removeLast();
    QVERIFY2(strictlyAscending(got), "out of order");
    if (loses) {
        QVERIFY2(got.size() < 1505, qPrintable(QString::number(got.size())));
    } else {
        QCOMPARE(got.size(), 1505);
        QCOMPARE(got.first(), 1);
        QCOMPARE(got.last(), 1505);
    }
    outlet.finish(1000);
}

void MqttDrainTest::longOutageEarnsTheDrainNoBurst()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    MqttProxy network(broker.port());
    QVERIFY(network.port() > 0);
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(network.port(), store);
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    // Cut off for three retries (1 s, 2 s, 4 s apart): seven seconds at least, long enough for
    // 350 frames at the default pace, while 300 wait.
    const ConnectCounter connects(network.port());
    network.refusing = true;
    network.cut();
    QTRY_VERIFY_WITH_TIMEOUT(!outlet.isConnected(), 10000);
    for (qint64 seq = 1; seq <= 300; ++seq)
        outlet.put(sampleRecord(seq));
    QTRY_VERIFY_WITH_TIMEOUT(connects.begun() >= 3, 20000);
    network.refusing = false;
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 20000);

    // A second's worth at once, then 50 a second: 250 frames take five seconds.
    QElapsedTimer drain;
    drain.start();
    QTRY_COMPARE_WITH_TIMEOUT(outlet.waitingCount(), 0, 30000);
    QVERIFY2(drain.elapsed() >= 4500, qPrintable(QString::number(drain.elapsed())));
    outlet.finish(1000);
}

void MqttDrainTest::brokerThatNeverAcknowledgesHoldsOnlyTheWindow()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    MqttProxy proxy(broker.port());
    QVERIFY(proxy.port() > 0);
    proxy.swallowing = true;
    QTemporaryDir store;
    MqttSettings settings = settingsFor(proxy.port(), store);
    settings.outboxFrames = 300;
    settings.drainRate = 100000;
    MqttOutlet outlet;
    QStringList dropped;
    connect(&outlet, &MqttOutlet::messagesDropped, this, [&](const QString &m) { dropped << m; });
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    // Frames far beyond the outbox: each one put makes room by dropping the oldest, which the
    // library still holds.
    int most = 0, mostInLibrary = 0;
    for (qint64 seq = 1; seq <= 2000; ++seq) {
        outlet.put(sampleRecord(seq));
        if (seq % 50 == 0)
            QCoreApplication::processEvents();
        most = std::max(most, outlet.inFlightCount());
        mostInLibrary = std::max(mostInLibrary, outlet.libraryPendingCount());
    }
    QTRY_VERIFY_WITH_TIMEOUT(proxy.swallowed >= 100, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(outlet.inFlightCount(), 100);
    QCOMPARE(most, 100);
    // Besides the frames: the status, the instance, the line, and the look's word.
    QVERIFY2(mostInLibrary <= 104, qPrintable(QString::number(mostInLibrary)));
    QVERIFY2(outlet.libraryPendingCount() <= 104,
             qPrintable(QString::number(outlet.libraryPendingCount())));
    QCOMPARE(outlet.waitingCount(), 300);
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped.first().contains(QStringLiteral("300")), qPrintable(dropped.first()));

    // The broker answers again after a new connection: the 300 newest arrive.
    LaggingSubscriber subscriber(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(subscriber.start());
    proxy.swallowing = false;
    proxy.cut();
    QTRY_COMPARE_WITH_TIMEOUT(outlet.waitingCount(), 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(seqsOf(subscriber.payloads()).contains(2000), 10000);
    const QList<qint64> got = seqsOf(subscriber.payloads());
    QCOMPARE(QSet<qint64>(got.begin(), got.end()).size(), 300);
    QCOMPARE(*std::min_element(got.begin(), got.end()), 1701);
    QCOMPARE(outlet.inFlightCount(), 0);
    outlet.finish(1000);
}

void MqttDrainTest::framesLostOnTheWayAreSentAgain()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    MqttProxy network(broker.port());
    QVERIFY(network.port() > 0);
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(network.port(), store);
    LaggingSubscriber subscriber(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(subscriber.start());
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);

    // The connection dies on the way to the broker: the frames go out and never arrive, and the
    // library gives them back when the connection is found broken.
    network.losing = true;
    for (qint64 seq = 1; seq <= 20; ++seq)
        outlet.put(sampleRecord(seq));
    QTRY_COMPARE_WITH_TIMEOUT(network.lost.load(), 20, 10000);
    QCOMPARE(outlet.inFlightCount(), 20);
    network.losing = false;
    network.cut();

    // The next connection sends them again, each of them, in order.
    QTRY_COMPARE_WITH_TIMEOUT(outlet.waitingCount(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(seqsOf(subscriber.payloads()).size(), 20, 10000);
    QCOMPARE(
        seqsOf(subscriber.payloads()),
        QList<qint64>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    QCOMPARE(outlet.inFlightCount(), 0);
    outlet.finish(1000);
}

void MqttDrainTest::aWeeksBacklogWaitsOnDisk()
{
    QTemporaryDir store;
    DefaultMosquitto broker;
    MqttSettings settings = settingsFor(broker.port(), store);
    // A week at the line's pace, the default capacity.
    QVERIFY(writeBacklog(settings, 1, 504000));

    {
        MqttOutlet outlet;
        QStringList dropped;
        connect(&outlet, &MqttOutlet::messagesDropped, this,
                [&](const QString &m) { dropped << m; });
        QCOMPARE(outlet.start(settings), QString());
        QCOMPARE(outlet.waitingCount(), 504000);
        // One more: the oldest goes, once told.
        outlet.put(sampleRecord(504001));
        QCOMPARE(outlet.waitingCount(), 504000);
        QCOMPARE(dropped.size(), 1);
        QVERIFY2(dropped.first().contains(QStringLiteral("504000")), qPrintable(dropped.first()));
        outlet.finish(0);
    }

    // The broker back, and the receiver started again: the oldest kept frame first, then in
    // order.
    QVERIFY(broker.start());
    LaggingSubscriber subscriber(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(subscriber.start());
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QCOMPARE(outlet.waitingCount(), 504000);
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloads().size() >= 20, 20000);
    QCOMPARE(
        seqsOf(subscriber.payloads()).mid(0, 20),
        QList<qint64>({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    outlet.finish(200);
    // What was not acknowledged stays for the next run.
    QVERIFY(outlet.waitingCount() > 503000);
}

namespace {

// This process's resident memory in kB, from /proc, or -1.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A receiver's outlet in a process of its own, on the outbox in argv[2], against the broker on
// port argv[3]: puts argv[4] frames, and once 150 frames have been acknowledged prints its
// resident memory.
int childDrainer(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MqttSettings settings = settingsFor(QString::fromLocal8Bit(argv[3]).toInt(), QTemporaryDir());
    settings.storeDir = QString::fromLocal8Bit(argv[2]);
    MqttOutlet outlet;
    if (!outlet.start(settings).isEmpty())
        return 3;
    for (qint64 seq = 1; seq <= QByteArray(argv[4]).toLongLong(); ++seq)
        outlet.put(sampleRecord(seq));
    const int until = outlet.waitingCount() - 150;
    if (!QTest::qWaitFor([&] { return outlet.waitingCount() <= until; }, 60000))
        return 4;
    std::printf("%ld\n", residentKb());
    std::fflush(stdout);
    outlet.finish(0);
    return 0;
}

// The resident memory of a receiver draining the outbox in `folder`, with `frames` more put.
long drainingKb(const QString &folder, int port, int frames)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-drainer"), folder, QString::number(port),
                 QString::number(frames)});
    if (!child.waitForFinished(90000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

// A receiver's outlet in a process of its own: holds the station and puts a frame every 200 ms,
// until killed.
int childHolder(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir store;
    MqttOutlet outlet;
    if (!outlet.start(settingsFor(QString::fromLocal8Bit(argv[2]).toInt(), store)).isEmpty())
        return 3;
    QTimer pacer;
    qint64 seq = 0;
    QObject::connect(&pacer, &QTimer::timeout, [&] { outlet.put(sampleRecord(++seq)); });
    pacer.start(200);
    return app.exec();
}

} // namespace

void MqttDrainTest::outboxRemovedDuringADrainKeepsTheRest()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker.port(), store);
    settings.drainRate = 100;
    LaggingSubscriber subscriber(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(subscriber.start());
    QVERIFY(writeBacklog(settings, 1, 400));

    int left = 0;
    {
        MqttOutlet first;
        QStringList told;
        connect(&first, &MqttOutlet::trouble, this, [&](const QString &m) { told << m; });
        QCOMPARE(first.start(settings), QString());
        QTRY_VERIFY_WITH_TIMEOUT(first.waitingCount() < 350, 20000);
        // Folder and all, while the backlog goes out and no frame comes from the line.
        QVERIFY(QDir(settings.storeDir).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(first.waitingCount() < 300, 20000);
        QTRY_COMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("ricreato")), qPrintable(told.first()));
        first.finish(0);
        left = first.waitingCount();
        QVERIFY2(left > 0, "the drain ended before the receiver did");
    }
    // The next run finds what was not acknowledged, and sends it: nothing lost on the way.
    MqttOutlet next;
    QCOMPARE(next.start(settings), QString());
    QCOMPARE(next.waitingCount(), left);
    QTRY_COMPARE_WITH_TIMEOUT(next.waitingCount(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(seqsOf(subscriber.payloads()).contains(400), 10000);
    const QList<qint64> got = seqsOf(subscriber.payloads());
    QCOMPARE(QSet<qint64>(got.begin(), got.end()).size(), 400);
    QCOMPARE(*std::min_element(got.begin(), got.end()), 1);
    QCOMPARE(*std::max_element(got.begin(), got.end()), 400);
    next.finish(1000);
}

void MqttDrainTest::aFullOutboxCostsNoMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps what is freed in its quarantine: the figure would be its own, and
    // a week's backlog is written too slowly under it for the test's time.
    QSKIP("memory is AddressSanitizer's under it");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("memory is AddressSanitizer's under it");
#endif
#endif
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    QTemporaryDir store;
    const MqttSettings full = settingsFor(broker.port(), store, "full");
    QVERIFY(writeBacklog(full, 1, 504000));
    // The same drain, 150 frames of it, from an outbox that holds only them and from one that
    // holds a week: what waits on disk costs no memory.
    const long emptyKb = drainingKb(store.filePath(QStringLiteral("empty")), broker.port(), 150);
    const long fullKb = drainingKb(full.storeDir, broker.port(), 0);
    QVERIFY2(emptyKb > 0 && fullKb > 0,
             qPrintable(QStringLiteral("%1 %2").arg(emptyKb).arg(fullKb)));
    QVERIFY2(fullKb - emptyKb < 5 * 1024,
             qPrintable(QStringLiteral("empty %1 kB, full %2 kB").arg(emptyKb).arg(fullKb)));
}

void MqttDrainTest::newcomerStepsAsideForALiveHolder()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker.port(), store);
    LaggingSubscriber frames(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(frames.start());

    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedChannels);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--child-holder"), QString::number(broker.port())});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(frames.payloads().size() >= 3, 15000);

    // Another machine's receiver of the same station, its own outbox.
    const ConnectCounter connects(broker.port());
    MqttOutlet newcomer;
    QStringList told;
    connect(&newcomer, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    QCOMPARE(newcomer.start(settings), QString());
    for (qint64 seq = 1; seq <= 4; ++seq)
        newcomer.put(sampleRecord(1000 + seq));
    QTRY_VERIFY_WITH_TIMEOUT(newcomer.hasSteppedAside(), 30000);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QSysInfo::machineHostName()) &&
                 told.first().contains(QString::number(holder.processId())) &&
                 told.first().contains(station),
             qPrintable(told.first()));
    // The first look and the second: no more, while the holder goes on for longer than every
    // retry of ours would take.
    const int begun = connects.begun();
    QCOMPARE(begun, 2);
    const qsizetype before = frames.payloads().size();
    QTRY_VERIFY_WITH_TIMEOUT(frames.payloads().size() >= before + 40, 30000);
    QCOMPARE(connects.begun(), 2);
    QCOMPARE(told.size(), 1);
    QVERIFY(!newcomer.isConnected());
    // Its frames wait in its outbox, and none of them reached the broker.
    QCOMPARE(newcomer.waitingCount(), 4);
    QVERIFY(seqsOf(frames.payloads()).count(1001) == 0);
    const QJsonObject holding =
        QJsonDocument::fromJson(retained(broker.port(), settings.instanceTopic())).object();
    QCOMPARE(holding.value(u"pid").toInteger(), holder.processId());
    QCOMPARE(retained(broker.port(), settings.statusTopic()), QByteArray("online"));
    QVERIFY(signalChild(holder, SIGKILL));
    QVERIFY(holder.waitForFinished());
    newcomer.finish(200);
}

void MqttDrainTest::takenOverReceiverGivesWayOnce()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    MqttProxy network(broker.port());
    QTemporaryDir store;
    // The holder reaches the broker through a network that will break for a while.
    const MqttSettings first = settingsFor(network.port(), store, "first");
    const MqttSettings second = settingsFor(broker.port(), store, "second");
    MqttOutlet holder;
    QStringList told;
    connect(&holder, &MqttOutlet::unreachable, this, [&](const QString &m) {
        if (m.contains(QStringLiteral("altro ricevitore")))
            told << m;
    });
    QCOMPARE(holder.start(first), QString());
    QTRY_VERIFY_WITH_TIMEOUT(holder.isConnected(), 10000);

    // Cut off long enough that another receiver, finding the station's holder gone, takes it.
    network.refusing = true;
    network.cut();
    QTRY_VERIFY_WITH_TIMEOUT(!holder.isConnected(), 10000);
    MqttOutlet taker;
    QCOMPARE(taker.start(second), QString());
    QTRY_VERIFY_WITH_TIMEOUT(taker.isConnected(), 30000);

    // Back on the network: the holder meets the taker's instance, and gives way once.
    network.refusing = false;
    QTRY_VERIFY_WITH_TIMEOUT(holder.hasSteppedAside(), 40000);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QSysInfo::machineHostName()) &&
                 told.first().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(told.first()));
    QTRY_VERIFY_WITH_TIMEOUT(taker.isConnected(), 10000);
    QCOMPARE(QJsonDocument::fromJson(retained(broker.port(), first.instanceTopic()))
                 .object()
                 .value(u"id")
                 .toString()
                 .toUtf8(),
             taker.instanceId());
    holder.put(sampleRecord(1));
    QCOMPARE(holder.waitingCount(), 1);
    QVERIFY(!taker.hasSteppedAside());
    taker.finish(500);
    // A clean end leaves the station to the next receiver at once.
    QCOMPARE(retained(broker.port(), first.instanceTopic()), QByteArray());
    QCOMPARE(retained(broker.port(), first.statusTopic()), QByteArray("offline"));
    holder.finish(200);
}

void MqttDrainTest::deadHoldersStationIsTakenAfterASecondLook()
{
    DefaultMosquitto broker;
    QVERIFY(broker.start());
    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker.port(), store);
    // A receiver killed a moment ago: its will not sent yet, so "online" still stands.
    QVERIFY(publish(broker.port(), settings.instanceTopic(),
                    "{\"id\":\"altro/4242/1/1\",\"host\":\"altro\",\"pid\":4242}", true));
    QVERIFY(publish(broker.port(), settings.statusTopic(), "online", true));
    LaggingSubscriber frames(broker.port(), settings.frameTopic(), 100000);
    QVERIFY(frames.start());

    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    QCOMPARE(outlet.start(settings), QString());
    outlet.put(sampleRecord(1));
    QElapsedTimer taken;
    taken.start();
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 30000);
    // Not at the first look: after the second, when nothing came back.
    QVERIFY2(taken.elapsed() >= 9000, qPrintable(QString::number(taken.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(seqsOf(frames.payloads()), QList<qint64>{1}, 10000);
    QVERIFY(!outlet.hasSteppedAside());
    QCOMPARE(told, QStringList());
    QCOMPARE(QJsonDocument::fromJson(retained(broker.port(), settings.instanceTopic()))
                 .object()
                 .value(u"id")
                 .toString()
                 .toUtf8(),
             outlet.instanceId());
    outlet.finish(500);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--child-holder") == 0)
        return childHolder(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--child-drainer") == 0)
        return childDrainer(argc, argv);
    QCoreApplication app(argc, argv);
    MqttDrainTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mqtt_drain.moc"
