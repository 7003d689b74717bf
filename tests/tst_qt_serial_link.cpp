#include "capturing_link.h"
#include "fake_link.h"
#include "pty_pair.h"
#include "watchdog.h"

#include "app/controller.h"
#include "serial/qt_serial_link.h"
#include "window/form1.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <utility>

// The serial link on a real device: a pseudo-terminal pair stands in for the cable.
namespace {

// COM 1 on a fresh pty, through the real link, opened.
struct OpenLink {
    OpenLink() : com1(1, pty.devicePath()) { c.link.setPortOpen(true); }
    PtyPair pty;
    PortOverride com1;
    CapturingLink c;
};

// Bytes the system holds for the link's port that Qt has not taken yet.
int queuedInSystem(const QtSerialLink &link)
{
    const auto *port = link.findChild<QSerialPort *>(QStringLiteral("MSComm1"));
    int queued = -1;
    if (port && ::ioctl(port->handle(), FIONREAD, &queued) != 0)
        return -1;
    return queued;
}

// Waits, without handling any event, until the system holds `count` bytes for the port, so
// that Qt cannot have taken them.
bool waitQueuedInSystem(const QtSerialLink &link, int count)
{
    QDeadlineTimer deadline(5000);
    while (queuedInSystem(link) != count) {
        if (deadline.hasExpired())
            return false;
        ::usleep(1000);
    }
    return true;
}

// A second reader on the link's line, opened before the link (whose exclusive open refuses any
// later one): it takes every byte first, so that the link's descriptor wakes with nothing left
// to read, and leaves `errno` as `leftErrno`, the value an earlier failing call of the thread
// would have left.
class FirstReader {
public:
    FirstReader(const QString &device, int leftErrno)
        : fd_(::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK)),
          notifier_(fd_, QSocketNotifier::Read)
    {
        // Registered before the link's notifier, so it is told first of the same wake.
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this, leftErrno] {
            char bytes[256];
            const ssize_t n = ::read(fd_, bytes, sizeof bytes);
            if (n > 0)
                taken_.append(bytes, n);
            errno = leftErrno;
            if (n > 0 && afterTaking)
                afterTaking();
        });
    }
    ~FirstReader() { ::close(fd_); }
    FirstReader(const FirstReader &) = delete;
    FirstReader &operator=(const FirstReader &) = delete;

    bool isValid() const { return fd_ >= 0; }
    QByteArray taken() const { return taken_; }
    // Waits, without handling any event, until the system holds `count` bytes on the line, so
    // that neither reader can have taken them.
    bool waitQueued(int count) const
    {
        QDeadlineTimer deadline(5000);
        int queued = -1;
        while (::ioctl(fd_, FIONREAD, &queued) != 0 || queued != count) {
            if (deadline.hasExpired())
                return false;
            ::usleep(1000);
        }
        return true;
    }
    void stop() { notifier_.setEnabled(false); }

    // Called after each take, errno left as told.
    std::function<void()> afterTaking;

private:
    int fd_;
    QSocketNotifier notifier_;
    QByteArray taken_;
};

} // namespace

class QtSerialLinkTest : public QObject {
    Q_OBJECT

private slots:
    void everyByteArrivesInOrder();
    void lineSettingsReachTheDevice();
    void closedPortHasNothingWaiting();
    void discardDropsWaitingInput_data();
    void discardDropsWaitingInput();
    void receiveBufferHolds1024();
    void hangUpIsReportedOnce();
    void wakeWithNothingToReadIsNoFailure_data();
    void wakeWithNothingToReadIsNoFailure();
    void portErrors_data();
    void portErrors();
    void readsFailingForGoodAreALoss();
    void failureWhileTellingIsNotToldAgain();
    void missingDevice();
    void busyDevice();
    void refusedLineSettings_data();
    void refusedLineSettings();
    void formReportsPulledCableAndEnds();
    void formReportsMissingPortAndEnds();
    void formReceivesThroughEmptyWakes();
};

void QtSerialLinkTest::everyByteArrivesInOrder()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(pty.isValid());
    QVERIFY(c.link.portOpen());

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    QVERIFY(pty.write(all));
    QTRY_COMPARE_WITH_TIMEOUT(c.link.inBufferCount(), 256, 5000);

    const QString read = c.link.input();
    QCOMPARE(read.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(read.at(b).unicode(), char16_t(b));
    QCOMPARE(c.link.inBufferCount(), 0);
    QVERIFY(c.failures.isEmpty());
}

void QtSerialLinkTest::lineSettingsReachTheDevice()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(c.link.portOpen());
    QVERIFY(c.failures.isEmpty()); // a pty lacks DTR and RTS: no failure for that

    const int fd = ::open(pty.devicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios tio{};
    QCOMPARE(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    QCOMPARE(::cfgetispeed(&tio), speed_t(B300));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    // Raw input: no byte is translated or swallowed by the line discipline.
    QCOMPARE(tio.c_lflag & ICANON, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (ICRNL | ISTRIP), tcflag_t(0));
}

void QtSerialLinkTest::closedPortHasNothingWaiting()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(pty.write("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(c.link.inBufferCount(), 3, 5000);
    c.link.setPortOpen(false);

    QVERIFY(!c.link.portOpen());
    QCOMPARE(c.link.inBufferCount(), 0);
    QCOMPARE(c.link.input(), QString());
    c.link.discardInput();
    QVERIFY(c.failures.isEmpty());
}

void QtSerialLinkTest::discardDropsWaitingInput_data()
{
    QTest::addColumn<bool>("takenByQt");
    QTest::newRow("taken into Qt's buffer") << true;
    // The restart at 512 discards at once after a pass: what came meanwhile is still the
    // system's.
    QTest::newRow("still in the system's queue") << false;
}

void QtSerialLinkTest::discardDropsWaitingInput()
{
    QFETCH(bool, takenByQt);
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(pty.write("old"));
    if (takenByQt) {
        QTRY_COMPARE_WITH_TIMEOUT(c.link.inBufferCount(), 3, 5000);
    } else {
        QVERIFY(waitQueuedInSystem(c.link, 3));
    }
    c.link.discardInput();
    QCOMPARE(c.link.inBufferCount(), 0);
    QCOMPARE(queuedInSystem(c.link), 0);

    // Whatever the discard left would come before these bytes.
    QVERIFY(pty.write("new"));
    QTRY_VERIFY_WITH_TIMEOUT(c.link.inBufferCount() >= 3, 5000);
    QCOMPARE(c.link.input(), QStringLiteral("new"));
}

// Qt holds at most 1024 received bytes, as the serial control's receive buffer does; the rest
// waits in the system's queue and comes with the following reads, none lost, in order.
void QtSerialLinkTest::receiveBufferHolds1024()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    QByteArray sent;
    for (int i = 0; i < 3000; ++i)
        sent.append(static_cast<char>(i % 251));
    QVERIFY(pty.write(sent));
    // Every byte has reached the port, and Qt holds no more than 1024 of them.
    QTRY_VERIFY_WITH_TIMEOUT(c.link.inBufferCount() >= 1024 &&
                                 queuedInSystem(c.link) + c.link.inBufferCount() == 3000,
                             5000);
    QCOMPARE(c.link.inBufferCount(), 1024);
    QCOMPARE(queuedInSystem(c.link), 3000 - 1024);

    QByteArray received;
    QDeadlineTimer deadline(5000);
    while (received.size() < sent.size() && !deadline.hasExpired()) {
        if (c.link.inBufferCount() == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(c.link.inBufferCount() > 0, 5000);
            continue;
        }
        const QString chunk = c.link.input();
        QVERIFY(chunk.size() <= 1024);
        received += chunk.toLatin1();
    }
    QCOMPARE(received, sent);
    QVERIFY(c.failures.isEmpty());
}

void QtSerialLinkTest::hangUpIsReportedOnce()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(pty.write("xy"));
    QTRY_COMPARE_WITH_TIMEOUT(c.link.inBufferCount(), 2, 5000);
    pty.hangUp();

    QTRY_COMPARE_WITH_TIMEOUT(c.failures.size(), 1, 5000);
    QVERIFY(!c.link.portOpen()); // closed, so nothing keeps watching the dead descriptor
    // A dead descriptor still watched reports again at every pass of the event loop: ten
    // passes, each one a zero timer's turn, would show it.
    QTimer passes;
    int passed = 0;
    connect(&passes, &QTimer::timeout, this, [&] { ++passed; });
    passes.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(passed >= 10, 5000);
    QCOMPARE(c.failures.size(), 1);
    QCOMPARE(c.failures.first().kind, LinkFailure::Kind::Lost);
    QCOMPARE(c.failures.first().devicePath, pty.devicePath());
    // The far end of a pseudo-terminal closed takes its device away, as a pulled adapter does.
    QCOMPARE(c.failures.first().reason, QStringLiteral("dispositivo scollegato"));
}

void QtSerialLinkTest::wakeWithNothingToReadIsNoFailure_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<int>("leftErrno");
    // What the open leaves on a pty: its modem-line ioctls fail, and nothing fails after them.
    QTest::newRow("left by the open: ENOTTY") << ENOTTY;
    // Qt takes these for a resource error and stops watching the descriptor.
    QTest::newRow("EAGAIN") << EAGAIN;
    QTest::newRow("EIO") << EIO;
    QTest::newRow("EINTR") << EINTR;
    QTest::newRow("none") << 0;
    // clang-format on
}

// The descriptor of a healthy line can wake with nothing to read (the system's queue emptied
// meanwhile). Qt reads 0 bytes, takes it for a failed read and words it with the errno left by
// an earlier call; the line is fine and reception must go on.
void QtSerialLinkTest::wakeWithNothingToReadIsNoFailure()
{
    QFETCH(int, leftErrno);
    PtyPair pty;
    QVERIFY(pty.isValid());
    FirstReader first(pty.devicePath(), leftErrno);
    QVERIFY(first.isValid());
    PortOverride com1(1, pty.devicePath());
    CapturingLink c;
    c.link.setPortOpen(true);
    QVERIFY(c.link.portOpen());
    auto *port = c.link.findChild<QSerialPort *>(QStringLiteral("MSComm1"));
    QVERIFY(port);
    QSignalSpy portErrors(port, &QSerialPort::errorOccurred);
    const auto failedReads = [&] {
        int count = 0;
        for (const QList<QVariant> &signal : std::as_const(portErrors))
            if (signal.at(0).value<QSerialPort::SerialPortError>() != QSerialPort::NoError)
                ++count;
        return count;
    };

    // Three wakes, each with its bytes queued before the event loop runs, so that both
    // descriptors see them in the same poll and the first reader empties the queue.
    const QList<QByteArray> sent = {"abc", "d", "ef"};
    QByteArray all;
    for (const QByteArray &bytes : sent) {
        QVERIFY(pty.write(bytes));
        QVERIFY(first.waitQueued(int(bytes.size())));
        all += bytes;
        QTRY_COMPARE_WITH_TIMEOUT(first.taken(), all, 5000);
        // The fixture did make Qt read nothing and call that a failure.
        QTRY_COMPARE_WITH_TIMEOUT(failedReads(), int(sent.indexOf(bytes)) + 1, 5000);
        QVERIFY2(c.failures.isEmpty(), qPrintable(failureMessage(c.failures.value(0))));
        QVERIFY(c.link.portOpen());
    }
    QCOMPARE(c.link.inBufferCount(), 0);

    // And the link goes on reading: the next bytes are its own.
    first.stop();
    QVERIFY(pty.write("ghi"));
    QTRY_COMPARE_WITH_TIMEOUT(c.link.inBufferCount(), 3, 5000);
    QCOMPARE(c.link.input(), QStringLiteral("ghi"));
    QVERIFY(c.failures.isEmpty());
}

void QtSerialLinkTest::portErrors_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("pulled");
    QTest::addColumn<bool>("lost");
    // A pulled USB adapter says ResourceError; a pty hang-up ReadError.
    QTest::newRow("resource, line pulled") << QSerialPort::ResourceError << true << true;
    QTest::newRow("read, line pulled") << QSerialPort::ReadError << true << true;
    QTest::newRow("write, line pulled") << QSerialPort::WriteError << true << true;
    // What Qt says of a read that found nothing: on a line that is fine, no loss.
    QTest::newRow("read, line fine") << QSerialPort::ReadError << false << false;
    QTest::newRow("resource, line fine") << QSerialPort::ResourceError << false << false;
    // A read that times out says nothing about the line.
    QTest::newRow("timeout") << QSerialPort::TimeoutError << false << false;
    // clang-format on
}

void QtSerialLinkTest::portErrors()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, pulled);
    QFETCH(bool, lost);
    OpenLink open;
    auto &[pty, com1, c] = open;
    QVERIFY(c.link.portOpen());
    auto *port = c.link.findChild<QSerialPort *>(QStringLiteral("MSComm1"));
    QVERIFY(port);
    if (pulled)
        pty.hangUp();
    emit port->errorOccurred(error);
    emit port->errorOccurred(error); // as Qt repeats it

    QCOMPARE(c.failures.size(), lost ? 1 : 0);
    QCOMPARE(c.link.portOpen(), !lost);
    if (lost) {
        QCOMPARE(c.failures.first().kind, LinkFailure::Kind::Lost);
        // The line's own answer (hung up: its device gone), not an errno some earlier call left.
        QCOMPARE(c.failures.first().reason, QStringLiteral("dispositivo scollegato"));
    }
}

// A read that fails again and again on a line that answers as fine is no passing wake: it is
// told once, and the port is closed so that nothing spins on it.
void QtSerialLinkTest::readsFailingForGoodAreALoss()
{
    OpenLink open;
    auto &[pty, com1, c] = open;
    auto *port = c.link.findChild<QSerialPort *>(QStringLiteral("MSComm1"));
    QVERIFY(port);
    for (int i = 0; i < 1000 && c.link.portOpen(); ++i)
        emit port->errorOccurred(QSerialPort::ReadError);

    QCOMPARE(c.failures.size(), 1);
    QCOMPARE(c.failures.first().kind, LinkFailure::Kind::Lost);
    QVERIFY(!c.link.portOpen());
}

void QtSerialLinkTest::failureWhileTellingIsNotToldAgain()
{
    // A message box runs an event loop of its own: a second failure can arrive while the first
    // is on the screen.
    auto owned = std::make_unique<FakeLink>();
    FakeLink *link = owned.get();
    QStringList messages;
    Controller receiver(std::move(owned), [&](const QString &m) {
        messages << m;
        if (messages.size() == 1)
            emit link->failed(LinkFailure{LinkFailure::Kind::Lost, 1, QStringLiteral("/dev/x"),
                                          QStringLiteral("again")});
    });
    link->failNextOpen = QStringLiteral("first");
    receiver.window().Command2->click();

    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().contains("first"));
    QCOMPARE(receiver.exitCode(), 1);
}

void QtSerialLinkTest::missingDevice()
{
    PortOverride com1(1, QStringLiteral("/dev/ricevitore-no-such-device"));
    CapturingLink c;
    c.link.setPortOpen(true);

    QVERIFY(!c.link.portOpen());
    QCOMPARE(c.failures.size(), 1);
    QCOMPARE(c.failures.first().kind, LinkFailure::Kind::Open);
    QCOMPARE(c.failures.first().commPort, 1);
    QCOMPARE(c.failures.first().devicePath, QStringLiteral("/dev/ricevitore-no-such-device"));
    QCOMPARE(c.failures.first().reason, QStringLiteral("file o cartella inesistente"));
}

void QtSerialLinkTest::busyDevice()
{
    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    CapturingLink first;
    first.link.setPortOpen(true);
    QVERIFY(first.link.portOpen());

    CapturingLink second;
    second.link.setPortOpen(true);
    QVERIFY(!second.link.portOpen());
    QCOMPARE(second.failures.size(), 1);
    QCOMPARE(second.failures.first().kind, LinkFailure::Kind::Open);
    // Qt says "Permission error while locking the device": in words, it is busy.
    QCOMPARE(second.failures.first().reason,
             QStringLiteral("porta già in uso da un altro programma"));
    // Busy is no matter of group membership.
    QVERIFY(!failureMessage(second.failures.first()).contains("dialout"));
    QVERIFY(first.link.portOpen());
}

void QtSerialLinkTest::refusedLineSettings_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("whileOpen");
    QTest::newRow("at open") << false;
    QTest::newRow("on the open port") << true;
    // clang-format on
}

void QtSerialLinkTest::refusedLineSettings()
{
    QFETCH(bool, whileOpen);
    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    CapturingLink c;
    // No driver runs a line at 0 bit/s: the device refuses the settings.
    LineSettings refused;
    refused.baudRate = 0;
    if (whileOpen) {
        c.link.setPortOpen(true);
        QVERIFY(c.link.portOpen());
        c.link.setSettings(refused);
    } else {
        c.link.setSettings(refused);
        QVERIFY(c.failures.isEmpty()); // recorded only; the open applies it
        c.link.setPortOpen(true);
    }

    QVERIFY(!c.link.portOpen());
    QCOMPARE(c.failures.size(), 1);
    QCOMPARE(c.failures.first().kind, LinkFailure::Kind::Settings);
    QCOMPARE(c.failures.first().devicePath, pty.devicePath());
    QVERIFY(!c.failures.first().reason.isEmpty());
    QVERIFY2(failureMessage(c.failures.first()).contains("non accetta le impostazioni"),
             qPrintable(failureMessage(c.failures.first())));
}

void QtSerialLinkTest::formReportsPulledCableAndEnds()
{
    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();

    // Feed a few characters, then pull the cable once they are shown, while the loop waits.
    QTimer::singleShot(0, [&] { QVERIFY(pty.write("abcdef")); });
    QObject::connect(form.Text9, &TextField::textChanged, [&](const QString &text) {
        if (text == u"abcdef")
            pty.hangUp();
    });
    Watchdog watchdog(receiver);
    form.Command2->click(); // returns when the program ends

    QCOMPARE(receiver.exitCode(), 1);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("COM 1") && messages.first().contains(pty.devicePath()),
             qPrintable(messages.first()));
    // The six bytes came in one read, which keeps them in arrival order.
    QCOMPARE(form.Text9->text(), QStringLiteral("abcdef"));
    QVERIFY(!receiver.link().portOpen());
}

void QtSerialLinkTest::formReportsMissingPortAndEnds()
{
    PortOverride com1(1, QStringLiteral("/dev/ricevitore-no-such-device"));
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();
    QVERIFY(!receiver.isEnding()); // start-up does not open the port
    QVERIFY(!form.Shape1->fillSolid());

    form.Command2->click();
    QCOMPARE(receiver.exitCode(), 1);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("COM 1") &&
                 messages.first().contains("/dev/ricevitore-no-such-device") &&
                 messages.first().contains("Causa: file o cartella inesistente"),
             qPrintable(messages.first()));
}

// The whole program on a line whose descriptor wakes with nothing to read: the reception goes
// on, nothing is told, and what the link reads afterwards is shown.
void QtSerialLinkTest::formReceivesThroughEmptyWakes()
{
    PtyPair pty;
    FirstReader first(pty.devicePath(), ENOTTY);
    QVERIFY(first.isValid());
    PortOverride com1(1, pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();

    // From inside the receive loop: bytes queued before it polls, so both readers wake and the
    // first takes them; then the first reader stops and the next bytes are the link's.
    QTimer::singleShot(0, [&] {
        QVERIFY(pty.write("abc"));
        QVERIFY(first.waitQueued(3));
    });
    first.afterTaking = [&] {
        if (first.taken() != "abc")
            return;
        QTimer::singleShot(0, [&] {
            first.stop();
            QVERIFY(pty.write("def"));
        });
    };
    QObject::connect(form.Text9, &TextField::textChanged, [&](const QString &text) {
        if (text == u"def")
            form.Command3->click(); // "Esci"
    });
    Watchdog watchdog(receiver);
    form.Command2->click(); // returns when the program ends

    QCOMPARE(messages, QStringList());
    QCOMPARE(receiver.exitCode(), 0);
    QCOMPARE(first.taken(), QByteArray("abc"));
    QCOMPARE(form.Text9->text(), QStringLiteral("def"));
}

QTEST_MAIN(QtSerialLinkTest)
#include "tst_qt_serial_link.moc"
