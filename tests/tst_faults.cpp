#include "capturing_link.h"
#include "pty_pair.h"
#include "receiver_fixture.h"
#include "watchdog.h"

#include "serial/qt_serial_link.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The message an open of COM 1 gives an unprivileged user, or empty if it opens.
QString openAsUnprivilegedUser()
{
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // "nobody": a user with no right to the device.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        QString reason;
        {
            CapturingLink c;
            c.link.setPortOpen(true);
            if (!c.failures.isEmpty())
                reason = failureMessage(c.failures.first());
        }
        const QByteArray bytes = reason.toUtf8();
        if (::write(out[1], bytes.constData(), bytes.size()) < 0)
            ::_exit(3);
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray got;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child failed");
    return QString::fromUtf8(got);
}

} // namespace

// Bad input and failing devices: nothing crashes, hangs or spins, and every failure is told.
class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void deviceWithoutReadPermission();
    void zeroBytesAreKept();
    void operatorEditsTheReceivedData();
    void randomBytes_data();
    void randomBytes();
};

void FaultsTest::deviceWithoutReadPermission()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortOverride com1(1, pty.devicePath());
    const QByteArray path = pty.devicePath().toLocal8Bit();
    QVERIFY(::chmod(path.constData(), 0600) == 0);
    QString reason;
    if (::geteuid() == 0) {
        reason = openAsUnprivilegedUser();
    } else {
        QVERIFY(::chmod(path.constData(), 0) == 0);
        CapturingLink c;
        c.link.setPortOpen(true);
        if (!c.failures.isEmpty())
            reason = failureMessage(c.failures.first());
    }
    // The system's reason, and how to mend it.
    QVERIFY2(reason.contains(QStringLiteral("ermission")), qPrintable(reason));
    QVERIFY2(reason.contains(QStringLiteral("dialout")), qPrintable(reason));
}

void FaultsTest::zeroBytesAreKept()
{
    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();
    // Priming first, then the zero byte in the pass phase; "Esci" once it is shown.
    QTimer::singleShot(0, [&] { QVERIFY(pty.write(QByteArray(68, 'p'))); });
    QObject::connect(form.Text9, &TextField::textChanged, [&](const QString &text) {
        if (text.size() == 68)
            QVERIFY(pty.write(QByteArray("a\0b", 3)));
        if (text.size() == 68 + 3)
            form.Command3->click();
    });
    Watchdog watchdog(receiver);
    form.Command2->click();

    QVERIFY(messages.isEmpty());
    const QString text = form.Text9->text();
    QCOMPARE(text.size(), 68 + 3);
    QCOMPARE(text.left(3), QString::fromLatin1("a\0b", 3));
}

void FaultsTest::operatorEditsTheReceivedData()
{
    ReceiverFixture f;
    f.feedFrames();
    f.form->show();
    QString afterClear, afterTyping;
    f.link->onRead = [&](int n) {
        if (n == 100)
            f.form->Text9->clear();
        if (n == 102)
            afterClear = f.form->Text9->text();
        if (n == 200) {
            f.form->Text9->setFocus();
            f.form->Text9->setCursorPosition(0);
            QTest::keyClicks(f.form->Text9, QStringLiteral("zyx"));
            // A character no byte could carry, as a keyboard layout may type it.
            QKeyEvent omega(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                            QStringLiteral("\u03A9"));
            QCoreApplication::sendEvent(f.form->Text9, &omega);
        }
        if (n == 202)
            afterTyping = f.form->Text9->text();
    };
    f.endAtRead(700);
    f.form->Command2->click();

    QVERIFY(f.messages.isEmpty());
    QCOMPARE(f.receiver->exitCode(), 0);
    // The field was cleared while read 100 was taken: reads 100 and 101 start the text anew.
    QCOMPARE(afterClear.size(), 2);
    QVERIFY2(afterTyping.contains(QStringLiteral("zyx\u03A9")), qPrintable(afterTyping));
    // With the field cleared, the decode after read 104 found no frame and started over (its
    // priming rewrites the field, so the typing comes in the pass phase after it); decoding
    // went on from there.
    QCOMPARE(f.link->openCount, 2);
    QVERIFY(!f.form->Text1->text().isEmpty());
}

void FaultsTest::randomBytes_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("bytesPerSecond"); // 0: as fast as the pty takes them
    QTest::newRow("full pty speed") << 60 << 0;
    QTest::newRow("100 times the line rate") << 20 << 3000;
}

void FaultsTest::randomBytes()
{
    QFETCH(int, seconds);
    QFETCH(int, bytesPerSecond);
    if (qgetenv("RICEVITORE_SOAK") == "0")
        QSKIP("the soak runs as a stage of its own");
    if (const int s = qEnvironmentVariableIntValue("RICEVITORE_FAULT_SECONDS"); s > 0)
        seconds = s;
    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();

    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    std::thread writer([&] {
        QRandomGenerator random(12345);
        // Paced: 30-byte blocks at the given rate; unpaced: 512-byte blocks back to back.
        QByteArray block(bytesPerSecond > 0 ? 30 : 512, Qt::Uninitialized);
        const auto interval = std::chrono::microseconds(
            bytesPerSecond > 0 ? 1000000LL * block.size() / bytesPerSecond : 0);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            for (char &c : block)
                c = static_cast<char>(random.bounded(256));
            if (!pty.write(block))
                break;
            written += block.size();
            if (bytesPerSecond > 0) {
                next += interval;
                std::this_thread::sleep_until(next);
            }
        }
    });
    QTimer::singleShot(seconds * 1000, [&] { form.Command3->click(); });
    Watchdog watchdog(receiver, (seconds + 60) * 1000);
    const auto started = std::chrono::steady_clock::now();
    form.Command2->click();
    const auto ended = std::chrono::steady_clock::now();
    stop = true;
    writer.join();

    QCOMPARE(receiver.exitCode(), 0); // "Esci" got through, not the watchdog
    QVERIFY(messages.isEmpty());
    QVERIFY(written > 1000LL * seconds);
    // "Esci" is handled at the next wait: within a pass, not after the backlog.
    QVERIFY(ended - started < std::chrono::seconds(seconds + 10));
    qInfo("%lld random bytes written in %d s", written.load(), seconds);
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
