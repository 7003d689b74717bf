// The receiver as a system service: the built program started as a service manager starts it
// (no display, no session bus, a notification socket and a watchdog), fed by the transmitter
// simulator through a pty and publishing to a mosquitto of the test's own.

#include "child_process.h"
#include "mosquitto_broker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString station = QStringLiteral("linea-1");
const QString frameTopic = QStringLiteral("ricevitore/linea-1/frame");
const QString statusTopic = QStringLiteral("ricevitore/linea-1/status");
const QString lineTopic = QStringLiteral("ricevitore/linea-1/line");

// The service manager's end of the notification socket, as systemd binds it: a datagram
// socket; each datagram is one sd_notify() call, its lines the assignments.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The kernel's time of each datagram's arrival: the pace of the watchdog's pings as
        // they were sent, not as this event loop came round to them.
        const int on = 1;
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::copy(name.begin(), name.end(), address.sun_path);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    ~NotifySocket()
    {
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isValid() const { return fd_ >= 0; }
    QString path() const { return path_; }
    // Every assignment received so far ("READY=1", "STATUS=..."), in order.
    const QList<QByteArray> &lines() const { return lines_; }
    // The values given to `name`, in order.
    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : lines_)
            if (line.startsWith(name + '='))
                found << line.mid(name.size() + 1);
        return found;
    }
    qsizetype count(const QByteArray &assignment) const { return lines_.count(assignment); }
    // When each `assignment` arrived, in microseconds of the system's clock, in order.
    QList<qint64> arrivals(const QByteArray &assignment) const
    {
        QList<qint64> found;
        for (qsizetype i = 0; i < lines_.size(); ++i)
            if (lines_.at(i) == assignment)
                found << arrivals_.at(i);
        return found;
    }

private:
    void read()
    {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
        for (;;) {
            iovec part{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, 0);
            if (n < 0)
                return;
            qint64 arrival = -1;
            for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
                 header = CMSG_NXTHDR(&message, header))
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMP) {
                    timeval time{};
                    std::memcpy(&time, CMSG_DATA(header), sizeof time);
                    arrival = qint64(time.tv_sec) * 1000000 + time.tv_usec;
                }
            for (const QByteArray &line : QByteArray(buffer, n).split('\n'))
                if (!line.isEmpty()) {
                    lines_ << line;
                    arrivals_ << arrival;
                }
        }
    }

    QString path_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QList<QByteArray> lines_;
    QList<qint64> arrivals_;
};

// The transmitter simulator on a pty of its own, linked at `link`: it takes the link away,
// and its pty with it, when it ends.
class Simulator {
public:
    explicit Simulator(const QString &link) : link_(link) {}
    ~Simulator() { stop(); }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Started, the link in place; the pty's own name is what the simulator prints.
    bool start()
    {
        process_.start(QStringLiteral(SIMULATOR_BINARY), {QStringLiteral("--link"), link_});
        if (!process_.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running &&
               (!process_.canReadLine() || !QFileInfo(link_).isSymLink()))
            process_.waitForReadyRead(100);
        if (!process_.canReadLine() || !QFileInfo(link_).isSymLink())
            return false;
        device_ = QString::fromLocal8Bit(process_.readLine().trimmed());
        return true;
    }
    void stop()
    {
        if (signalChild(process_, SIGTERM))
            process_.waitForFinished(5000);
    }
    QString device() const { return device_; }

private:
    QString link_;
    QString device_;
    QProcess process_;
};

// Whether process `pid` holds `device` open.
bool holdsOpen(qint64 pid, const QString &device)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = fds.entryList(QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.begin(), names.end(), [&](const QString &name) {
        return QFileInfo(fds.filePath(name)).symLinkTarget() == device;
    });
}

} // namespace

class ServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void receivesAndTellsTheManager();
    void keepsWatchOverALostLine();
    void pingsTheWatchdogAtHalfItsInterval();
    void receivesWithoutAServiceManager();
    void reachesTheBrokerWithItsCredential_data();
    void reachesTheBrokerWithItsCredential();
    void endsWithoutReceiving_data();
    void endsWithoutReceiving();

private:
    // The environment a service manager gives: none of a desktop's (no display, no session
    // bus, not even the platform the other tests run on), the notification socket, a watchdog
    // of `watchdogMicroseconds` (none for 0), the state folder.
    QProcessEnvironment serviceEnvironment(qint64 watchdogMicroseconds) const;
    // A settings file of the kind /etc/ricevitore/NAME.conf is, with `lines`.
    QString writeSettings(const QByteArray &lines) const;
    // Starts the program with `arguments`; its stderr is gathered in `stderr_`.
    void startService(const QStringList &arguments, const QProcessEnvironment &environment);
    QByteArray serviceErrors();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<NotifySocket> notify_;
    std::unique_ptr<QProcess> service_;
    QByteArray stderr_;
};

void ServiceTest::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty())
        QSKIP("mosquitto or mosquitto_sub is not installed");
}

void ServiceTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    notify_ = std::make_unique<NotifySocket>(dir_->filePath(QStringLiteral("notify")));
    QVERIFY(notify_->isValid());
    stderr_.clear();
}

void ServiceTest::cleanup()
{
    if (service_ && signalChild(*service_, SIGKILL))
        service_->waitForFinished(5000);
    service_.reset();
    notify_.reset();
    dir_.reset();
}

QProcessEnvironment ServiceTest::serviceEnvironment(qint64 watchdogMicroseconds) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "RICEVITORE_COM1",
                             "RICEVITORE_COM2", "RICEVITORE_MQTT_PASSWORD", "WATCHDOG_PID"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notify_->path());
    if (watchdogMicroseconds > 0)
        env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(watchdogMicroseconds));
    else
        env.remove(QStringLiteral("WATCHDOG_USEC"));
    env.insert(QStringLiteral("STATE_DIRECTORY"), dir_->filePath(QStringLiteral("state")));
    // Nothing of the test's own user: a site file or an outbox there would not be the unit's.
    env.insert(QStringLiteral("HOME"), dir_->filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir_->filePath(QStringLiteral("xdg")));
    return env;
}

QString ServiceTest::writeSettings(const QByteArray &lines) const
{
    const QString path = dir_->filePath(QStringLiteral("linea-1.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
        return {};
    return path;
}

void ServiceTest::startService(const QStringList &arguments, const QProcessEnvironment &environment)
{
    service_ = std::make_unique<QProcess>();
    service_->setProcessEnvironment(environment);
    service_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(service_.get(), &QProcess::readyReadStandardError, this,
            [this] { stderr_ += service_->readAllStandardError(); });
    service_->start(QStringLiteral(RICEVITORE_BINARY), arguments);
    QVERIFY2(service_->waitForStarted(5000), qPrintable(service_->errorString()));
}

QByteArray ServiceTest::serviceErrors()
{
    stderr_ += service_->readAllStandardError();
    return stderr_;
}

void ServiceTest::receivesAndTellsTheManager()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber frames(broker.port(), QStringLiteral("ricevitore/linea-1/#"),
                          QStringLiteral("tst-service-frames"));
    QVERIFY(frames.start());
    QVERIFY(frames.waitSubscribed(QStringLiteral("ricevitore/linea-1/probe")));
    const QString link = dir_->filePath(QStringLiteral("com1"));
    Simulator simulator(link);
    QVERIFY(simulator.start());

    const QString settings =
        writeSettings("com1=" + QFile::encodeName(link) +
                      "\n"
                      "mqtt=mqtt://127.0.0.1:" +
                      QByteArray::number(broker.port()) + "\nstation=" + station.toUtf8() +
                      "\nreading1-name=Temperatura forno\nreading1-unit=\xc2\xb0"
                      "C\nreading1-max=400\nalarm2-name=Porta aperta\n");
    QVERIFY(!settings.isEmpty());
    startService({QStringLiteral("--service"), QStringLiteral("--config"), settings},
                 serviceEnvironment(1000000));

    // Ready once the port is open: the program holds the pty's device by then.
    QTRY_VERIFY_WITH_TIMEOUT(
        notify_->count("READY=1") == 1 || service_->state() != QProcess::Running, 20000);
    QVERIFY2(notify_->count("READY=1") == 1, serviceErrors().constData());
    QVERIFY(holdsOpen(service_->processId(), simulator.device()));
    QVERIFY(notify_->values("STATUS").constFirst().startsWith("COM 1 (" + QFile::encodeName(link) +
                                                              "): in ricezione"));
    // Nothing before it: the manager's start is over with READY=1.
    QCOMPARE(notify_->lines().constFirst(), QByteArray("READY=1"));

    // Frames go out, and the status line counts them.
    QTRY_VERIFY_WITH_TIMEOUT(frames.payloadsOn(frameTopic).size() >= 2, 30000);
    // In the plant's words, from the station's settings file.
    const QJsonObject frame =
        QJsonDocument::fromJson(frames.payloadsOn(frameTopic).constLast()).object();
    QCOMPARE(frame.value(QStringLiteral("names")).toArray().first().toString(),
             QStringLiteral("Temperatura forno"));
    QCOMPARE(frame.value(QStringLiteral("names")).toArray().at(1).toString(),
             QStringLiteral("Dato 2"));
    QCOMPARE(frame.value(QStringLiteral("units")).toArray().first().toString(),
             QStringLiteral("°C"));
    const double percent = frame.value(QStringLiteral("readings")).toArray().first().toDouble();
    const double scaled = frame.value(QStringLiteral("values")).toArray().first().toDouble();
    // 0 to 100 % stands for 0 to 400: four times the percentage, less its rounding.
    QVERIFY2(std::abs(scaled - 4 * percent) <= 0.25,
             qPrintable(QStringLiteral("%1 %2").arg(percent).arg(scaled)));
    // One list for both ends: each call makes a copy of its own.
    const auto countedAndConnected = [this] {
        const QList<QByteArray> statuses = notify_->values("STATUS");
        return std::any_of(statuses.cbegin(), statuses.cend(), [](const QByteArray &status) {
            return status.contains("trame decodificate; broker mqtt://127.0.0.1:") &&
                   status.contains(" collegato") && !status.contains("non collegato") &&
                   !status.contains(", 0 trame");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(countedAndConnected(), 30000);
    // Half the watchdog's second: at least two pings by now, and more while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(notify_->count("WATCHDOG=1") >= 2, 10000);
    const qsizetype pings = notify_->count("WATCHDOG=1");
    QTRY_VERIFY_WITH_TIMEOUT(notify_->count("WATCHDOG=1") > pings, 5000);
    QCOMPARE(retainedMessage(broker.port(), statusTopic), QByteArray("online"));
    QCOMPARE(retainedMessage(broker.port(), lineTopic), QByteArray("receiving"));
    // The outbox in the state folder the manager gave.
    QVERIFY(!QDir(dir_->filePath(QStringLiteral("state/mqtt"))).isEmpty());

    // Stopped as a service is: SIGTERM, and the end of "Esci".
    QVERIFY(signalChild(*service_, SIGTERM));
    QVERIFY(service_->waitForFinished(10000));
    QCOMPARE(service_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service_->exitCode(), 0);
    // The last datagrams wait in the socket for this event loop.
    QTRY_COMPARE(notify_->count("STOPPING=1"), 1);
    QCOMPARE(notify_->lines().constLast(), QByteArray("STOPPING=1"));
    QCOMPARE(retainedMessage(broker.port(), statusTopic), QByteArray("offline"));
    QCOMPARE(retainedMessage(broker.port(), lineTopic), QByteArray("closed"));
    // Every line is for the journal, and none an error.
    const QByteArray errors = serviceErrors();
    for (const QByteArray &line : errors.split('\n'))
        QVERIFY2(line.isEmpty() || (line.size() > 3 && line.at(0) == '<' && line.at(2) == '>' &&
                                    line.at(1) != '3'),
                 line.constData());
    QVERIFY2(errors.contains("<6>COM 1 (" + QFile::encodeName(link) + "): in ricezione"),
             errors.constData());
}

void ServiceTest::keepsWatchOverALostLine()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber(broker.port(), QStringLiteral("ricevitore/linea-1/#"),
                              QStringLiteral("tst-service-watch"));
    QVERIFY(subscriber.start());
    QVERIFY(subscriber.waitSubscribed(QStringLiteral("ricevitore/linea-1/probe")));
    const QString link = dir_->filePath(QStringLiteral("com1"));
    auto first = std::make_unique<Simulator>(link);
    QVERIFY(first->start());
    // Nothing in the settings about keeping watch: a service does unless told otherwise.
    const QString settings =
        writeSettings("com1=" + QFile::encodeName(link) + "\nmqtt=mqtt://127.0.0.1:" +
                      QByteArray::number(broker.port()) + "\nstation=" + station.toUtf8() + "\n");
    startService({QStringLiteral("--service"), QStringLiteral("--config"), settings},
                 serviceEnvironment(0));
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloadsOn(frameTopic).size() >= 1, 30000);
    QCOMPARE(notify_->count("WATCHDOG=1"), 0);

    // The line goes: its pty and the link to it with the simulator.
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloadsOn(lineTopic).contains("lost"), 10000);
    const QByteArray device = QFile::encodeName(link);
    QTRY_VERIFY_WITH_TIMEOUT(
        serviceErrors().contains("<4>La comunicazione sulla porta seriale COM 1 (" + device +
                                 ") si è interrotta."),
        5000);
    QVERIFY2(serviceErrors().contains("Nuovo tentativo ogni 2 secondi: la ricezione riprenderà "
                                      "da sola.\n"),
             stderr_.constData());
    QVERIFY(notify_->values("STATUS").constLast().contains("linea interrotta"));
    QCOMPARE(service_->state(), QProcess::Running);

    // A new pty at the same path: the watch opens it and reception resumes.
    const qsizetype before = subscriber.payloadsOn(frameTopic).size();
    Simulator second(link);
    QVERIFY(second.start());
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(service_->processId(), second.device()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloadsOn(frameTopic).size() > before, 30000);
    QCOMPARE(subscriber.payloadsOn(lineTopic).constLast(), QByteArray("receiving"));
    QVERIFY(notify_->values("STATUS").constLast().contains("in ricezione"));
    QVERIFY2(serviceErrors().contains("<6>La porta seriale COM 1 (" + device +
                                      ") è di nuovo aperta: la ricezione riprende.\n"),
             stderr_.constData());
    QCOMPARE(notify_->count("READY=1"), 1);

    QVERIFY(signalChild(*service_, SIGTERM));
    QVERIFY(service_->waitForFinished(10000));
    QCOMPARE(service_->exitCode(), 0);
    QCOMPARE(retainedMessage(broker.port(), statusTopic), QByteArray("offline"));
}

void ServiceTest::pingsTheWatchdogAtHalfItsInterval()
{
    const QString link = dir_->filePath(QStringLiteral("com1"));
    Simulator simulator(link);
    QVERIFY(simulator.start());
    const QString settings = writeSettings("com1=" + QFile::encodeName(link) + "\n");
    // A watchdog of 2 s: a ping a second. One every 2 s would come as the manager gives up.
    startService({QStringLiteral("--service"), QStringLiteral("--config"), settings},
                 serviceEnvironment(2000000));
    QTRY_VERIFY_WITH_TIMEOUT(
        notify_->count("WATCHDOG=1") >= 6 || service_->state() != QProcess::Running, 30000);
    QCOMPARE(service_->state(), QProcess::Running);
    const QList<qint64> pings = notify_->arrivals("WATCHDOG=1");
    QVERIFY(pings.constFirst() > 0);
    // Four gaps from the second ping on, after the start: a ping late on a loaded machine
    // weighs a quarter.
    const qint64 gap = (pings.at(5) - pings.at(1)) / 4;
    QVERIFY2(gap >= 750000 && gap <= 1500000,
             qPrintable(QStringLiteral("a ping every %1 µs").arg(gap)));
}

void ServiceTest::receivesWithoutAServiceManager()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber(broker.port(), QStringLiteral("ricevitore/linea-1/#"),
                              QStringLiteral("tst-service-alone"));
    QVERIFY(subscriber.start());
    QVERIFY(subscriber.waitSubscribed(QStringLiteral("ricevitore/linea-1/probe")));
    const QString link = dir_->filePath(QStringLiteral("com1"));
    Simulator simulator(link);
    QVERIFY(simulator.start());
    const QString settings =
        writeSettings("com1=" + QFile::encodeName(link) + "\nmqtt=mqtt://127.0.0.1:" +
                      QByteArray::number(broker.port()) + "\nstation=" + station.toUtf8() + "\n");
    // Started by hand, or by a manager that does not listen: a watchdog's pace, and nowhere
    // to send its pings, nor that it is ready.
    QProcessEnvironment environment = serviceEnvironment(500000);
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    startService({QStringLiteral("--service"), QStringLiteral("--config"), settings}, environment);

    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloadsOn(frameTopic).size() >= 2 ||
                                 service_->state() != QProcess::Running,
                             30000);
    QCOMPARE(service_->state(), QProcess::Running);
    const QByteArray errors = serviceErrors();
    QVERIFY2(errors.contains("<6>COM 1 (" + QFile::encodeName(link) + "): in ricezione"),
             errors.constData());
    QVERIFY2(!errors.contains("<3>"), errors.constData());
    QVERIFY(notify_->lines().isEmpty());

    QVERIFY(signalChild(*service_, SIGTERM));
    QVERIFY(service_->waitForFinished(10000));
    QCOMPARE(service_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service_->exitCode(), 0);
    QCOMPARE(retainedMessage(broker.port(), statusTopic), QByteArray("offline"));
}

void ServiceTest::reachesTheBrokerWithItsCredential_data()
{
    QTest::addColumn<QByteArray>("credential");
    QTest::addColumn<bool>("taken");

    // As an editor leaves it, with a line end that is no part of the password.
    QTest::newRow("the broker's password") << QByteArray("s3gr3to\n") << true;
    QTest::newRow("a password the broker refuses") << QByteArray("sbagliata\n") << false;
}

// The password only from the credential the manager hands (LoadCredential=), as systemd
// makes it: a file the service's user alone reads, in a folder of its own.
void ServiceTest::reachesTheBrokerWithItsCredential()
{
    QFETCH(QByteArray, credential);
    QFETCH(bool, taken);
    MosquittoBroker broker;
    QVERIFY(broker.addPasswordFile(QStringLiteral("stazione"), QStringLiteral("s3gr3to")));
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    const QString credentials = dir_->filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkpath(credentials));
    QFile secret(credentials + QStringLiteral("/mqtt-password"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    QCOMPARE(secret.write(credential), credential.size());
    secret.close();
    QVERIFY(::chmod(QFile::encodeName(secret.fileName()).constData(), 0400) == 0);
    QVERIFY(::chmod(QFile::encodeName(credentials).constData(), 0500) == 0);

    const QString link = dir_->filePath(QStringLiteral("com1"));
    Simulator simulator(link);
    QVERIFY(simulator.start());
    const QString settings =
        writeSettings("com1=" + QFile::encodeName(link) + "\nmqtt=mqtt://stazione@127.0.0.1:" +
                      QByteArray::number(broker.port()) + "\nstation=" + station.toUtf8() + "\n");
    QProcessEnvironment environment = serviceEnvironment(0);
    environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials);
    startService({QStringLiteral("--service"), QStringLiteral("--config"), settings}, environment);

    // Frames decoded, and the broker's state with them.
    const QByteArray address =
        "broker mqtt://stazione@127.0.0.1:" + QByteArray::number(broker.port()) +
        (taken ? " collegato" : " non collegato");
    const auto told = [&] {
        const QList<QByteArray> statuses = notify_->values("STATUS");
        return std::any_of(statuses.cbegin(), statuses.cend(), [&](const QByteArray &status) {
            return status.contains(address) && status.contains("trame decodificate") &&
                   !status.contains(", 0 trame");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(told() || service_->state() != QProcess::Running, 30000);
    QVERIFY2(told(), notify_->values("STATUS").join('\n').constData());
    if (!taken) {
        // The refusal told once, as a warning; reception goes on, the frames kept for later.
        QTRY_VERIFY_WITH_TIMEOUT(serviceErrors().contains("<4>"), 10000);
        QVERIFY2(serviceErrors().contains("127.0.0.1:" + QByteArray::number(broker.port())),
                 stderr_.constData());
    }
    QCOMPARE(service_->state(), QProcess::Running);

    QVERIFY(signalChild(*service_, SIGTERM));
    QVERIFY(service_->waitForFinished(10000));
    QCOMPARE(service_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service_->exitCode(), 0);
    // The secret nowhere in what the journal or `systemctl status` shows.
    const QByteArray password = credential.trimmed();
    QVERIFY2(!serviceErrors().contains(password), stderr_.constData());
    for (const QByteArray &line : notify_->lines())
        QVERIFY2(!line.contains(password), line.constData());
    QVERIFY2(!serviceErrors().contains("<3>"), stderr_.constData());
}

void ServiceTest::endsWithoutReceiving_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // What the journal's error line says, after "<3>".
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("empty device: a wrong setting")
        << QByteArray("com1=\n") << QStringList() << 2
        << QByteArray("<3>file @CONF@, chiave com1: dispositivo vuoto per file @CONF@, chiave "
                      "com1\n");
    QTest::newRow("not a settings file of ours")
        << QByteArray("[Unit]\nDescription=x\n") << QStringList() << 2
        << QByteArray("<3>il file @CONF@ non è un file delle impostazioni del programma (riga "
                      "1: la sezione [Unit]): non viene né letto né scritto\n");
    QTest::newRow("a bad broker address")
        << QByteArray("com1=/dev/null\nmqtt=http://host\n") << QStringList() << 2
        << QByteArray("<3>file @CONF@, chiave mqtt: ");
    QTest::newRow("an option that opens a window")
        << QByteArray("com1=/dev/null\n") << QStringList{QStringLiteral("--andamento")} << 2
        << QByteArray("<3>--andamento apre una finestra: non vale con --service\n");
    QTest::newRow("an unknown option") << QByteArray() << QStringList{QStringLiteral("--finestra")}
                                       << 2 << QByteArray("<3>Opzione sconosciuta 'finestra'.\n");
    // Refused once the settings were read, by the record itself: still a setting to mend.
    QTest::newRow("a record in a folder that is not there")
        << QByteArray("com1=/dev/null\nrecord=@DIR@/nessuna/linea-1.csv\n") << QStringList() << 2
        << QByteArray("<3>Impossibile usare il registro @DIR@/nessuna/linea-1.csv: file o "
                      "cartella inesistente\n");
    // Not a setting the unit can mend by itself, but a device that may come (an adapter
    // plugged in late): a failure the manager restarts.
    QTest::newRow("a device that is not there")
        << QByteArray("com1=@DIR@/nessuno\n") << QStringList() << 1
        << QByteArray("<3>Impossibile aprire la porta seriale COM 1 (@DIR@/nessuno). Causa: "
                      "file o cartella inesistente");
}

void ServiceTest::endsWithoutReceiving()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);
    const QByteArray dir = QFile::encodeName(dir_->path());
    const QString file = writeSettings(settings.replace("@DIR@", dir));
    QVERIFY(!file.isEmpty());
    reason.replace("@CONF@", QFile::encodeName(file)).replace("@DIR@", dir);

    startService(QStringList{QStringLiteral("--service"), QStringLiteral("--config"), file} +
                     options,
                 serviceEnvironment(1000000));
    QVERIFY(service_->waitForFinished(20000));
    QCOMPARE(service_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service_->exitCode(), exitCode);
    const QByteArray errors = serviceErrors();
    QVERIFY2(errors.contains(reason), errors.constData());
    // Never ready; a refusal before the start tells the manager nothing more.
    QCoreApplication::processEvents();
    QCOMPARE(notify_->count("READY=1"), 0);
    if (exitCode == 2) {
        // At most the reason as the status, for `systemctl status`.
        const QList<QByteArray> told = notify_->lines();
        QVERIFY(told.size() <= 1);
        if (!told.isEmpty())
            QCOMPARE("<3>" + told.constFirst().mid(qsizetype(sizeof "STATUS=") - 1) + '\n', reason);
    } else {
        // What `systemctl status` shows after the end: the failure, then that it stopped.
        QTRY_COMPARE(notify_->count("STOPPING=1"), 1);
        QList<QByteArray> told = notify_->lines();
        told.removeAll("WATCHDOG=1");
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.constFirst().startsWith("STATUS=Impossibile aprire la porta seriale COM 1"),
                 told.constFirst().constData());
        QCOMPARE(told.constLast(), QByteArray("STOPPING=1"));
    }
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
