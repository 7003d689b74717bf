#include "pty_pair.h"
#include "receiver_fixture.h"
#include "watchdog.h"

#include "serial/qt_serial_link.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

namespace {

constexpr int priming = 68;

// Runs `action` from inside the receive loop's wait, after read `read` has been taken: the
// link runs dry until the action has run, as when the operator clicks between characters.
void atRead(FakeLink *link, int read, std::function<void()> action)
{
    auto previous = link->onRead;
    link->onRead = [link, read, previous, action](int n) {
        if (previous)
            previous(n);
        if (n != read)
            return;
        link->paused = true;
        QTimer::singleShot(0, [link, action] {
            link->paused = false;
            action();
        });
    };
}

} // namespace

class PortCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void startUpConfiguresPortOneClosed();
    void stopDuringWait();
    void stopOnClosedPortChangesNothing();
    void choosePort_data();
    void choosePort();
    void exitWithPortClosedDoesNotTouchIt();
    void exitFromNestedRuns();
    void closingTheWindowExits();
    void secondReceiveRestartsItsOwnCounters();
    void exitFromNestedRunsReleasesRealPort();
    void readingsTellThePlantsWords();
};

void PortCommandsTest::startUpConfiguresPortOneClosed()
{
    ReceiverFixture f;
    QCOMPARE(f.link->log, QStringList({"InputLen=0", "CommPort=1", "Settings=300,N,8,1"}));
    QVERIFY(!f.link->portOpen());
    QVERIFY(!f.form->Shape1->fillSolid());
    QCOMPARE(f.form->Shape1->shownColor(), QColor(255, 0, 0));
    QVERIFY(f.form->Option1->isChecked());
    QCOMPARE(f.receiver->T(), qint16(0));
}

void PortCommandsTest::stopDuringWait()
{
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    f.feedFrames();
    bool lampRedAtOnce = false, closedAtOnce = false;
    int readsWhenStopped = -1, readsLater = -1;
    atRead(f.link, 80, [&] {
        f.form->Command1->click();
        lampRedAtOnce = !f.form->Shape1->fillSolid();
        closedAtOnce = !f.link->portOpen();
        readsWhenStopped = f.link->reads;
        // Characters keep coming on the line; none is read while stopped.
        QTimer::singleShot(100, [&] {
            readsLater = f.link->reads;
            f.form->Command2->click(); // receiving again: a new run nested in the stopped one
        });
    });
    f.endAtRead(100 + priming);
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY(lampRedAtOnce);
    QVERIFY(closedAtOnce);
    QCOMPARE(readsWhenStopped, 80);
    QCOMPARE(readsLater, 80);
    QCOMPARE(f.link->openCount, 2);
    // The new run started a cycle of its own: priming from an empty field.
    QCOMPARE(f.form->Text9->text().size(), 100 + priming - 1 - 80);
}

void PortCommandsTest::stopOnClosedPortChangesNothing()
{
    ReceiverFixture f;
    const QStringList before = f.link->log;
    f.form->Shape1->setFillSolid(true); // whatever the lamp shows, it keeps
    f.form->Command1->click();
    QCOMPARE(f.link->log, before);
    QVERIFY(f.form->Shape1->fillSolid());
    QVERIFY(!f.receiver->isEnding());
}

void PortCommandsTest::choosePort_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("receiving");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("byKey"); // the arrow key moves the selection, as a click does
    QTest::newRow("COM 2 while closed") << false << 2 << false;
    QTest::newRow("COM 2 during reception") << true << 2 << false;
    // A click on the option already selected is a click like any other.
    QTest::newRow("COM 1 again during reception") << true << 1 << false;
    QTest::newRow("COM 2 by the arrow key during reception") << true << 2 << true;
    // clang-format on
}

void PortCommandsTest::choosePort()
{
    QFETCH(bool, receiving);
    QFETCH(int, port);
    QFETCH(bool, byKey);
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    f.feedFrames();
    if (byKey) {
        f.form->show();
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form));
        f.form->Option1->setFocus();
    }
    bool closedAtOnce = false, redAtOnce = false;
    QStringList logAfterChoice;
    auto choose = [&] {
        if (byKey)
            QTest::keyClick(f.form->Option1, Qt::Key_Down);
        else
            f.form->portOption(port)->click();
        closedAtOnce = !f.link->portOpen();
        redAtOnce = !f.form->Shape1->fillSolid();
        logAfterChoice = f.link->log;
    };
    if (receiving) {
        atRead(f.link, 10, [&] {
            choose();
            f.form->Command2->click();
        });
        f.endAtRead(12);
    } else {
        choose();
        f.endAtRead(2);
    }
    f.form->Command2->click();

    QVERIFY(closedAtOnce);
    QVERIFY(redAtOnce);
    QVERIFY(f.form->portOption(port)->isChecked());
    QCOMPARE(
        logAfterChoice.mid(logAfterChoice.size() - 3),
        QStringList({"InputLen=0", QStringLiteral("CommPort=%1").arg(port), "Settings=300,N,8,1"}));
    QCOMPARE(logAfterChoice.contains("Close"), receiving);
    const QString chosen = QString::number(port);
    QCOMPARE(f.link->openedPorts, receiving ? QStringList({"1", chosen}) : QStringList({chosen}));
}

void PortCommandsTest::exitWithPortClosedDoesNotTouchIt()
{
    ReceiverFixture f;
    const QStringList before = f.link->log;
    f.form->Command3->click();
    QVERIFY(f.receiver->isEnding());
    QCOMPARE(f.receiver->exitCode(), 0);
    QCOMPARE(f.link->log, before);
}

void PortCommandsTest::exitFromNestedRuns()
{
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    f.feedFrames();
    bool laterEventRan = false;
    int readsAtExit = -1;
    atRead(f.link, 20, [&] { f.form->Command2->click(); });
    atRead(f.link, 40, [&] {
        // Due right after "Esci": it must never run.
        QTimer::singleShot(0, [&] { laterEventRan = true; });
        f.form->Command3->click();
        readsAtExit = f.link->reads;
    });
    f.form->Command2->click(); // returns once both runs have unwound

    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY(!f.link->portOpen());
    QCOMPARE(f.link->log.last(), QStringLiteral("Close"));
    QCOMPARE(f.link->reads, readsAtExit);
    QCoreApplication::processEvents();
    QVERIFY(!laterEventRan);
}

void PortCommandsTest::closingTheWindowExits()
{
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    f.feedFrames();
    f.form->show();
    atRead(f.link, 30, [&] { f.form->close(); });
    f.form->Command2->click();

    QVERIFY(f.receiver->isEnding());
    QCOMPARE(f.receiver->exitCode(), 0);
    QVERIFY(!f.link->portOpen());
}

void PortCommandsTest::secondReceiveRestartsItsOwnCounters()
{
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    f.feedFrames();
    // One decode in the first run leaves the blinking lamps red (phase 1): a phase shared with
    // the second run would make its first decode blue.
    const int secondRunStart = priming + 36 + 5;
    QString lampBeforeSecondRun;
    QString text10AfterFirstPass, lampAtFirstDecode;
    int discardedAt = -1;
    atRead(f.link, secondRunStart, [&] {
        lampBeforeSecondRun = f.form->Shape3->shownColor()->name();
        f.receiver->setT(300);
        f.form->Command2->click();
    });
    auto previous = f.link->onRead;
    f.link->onRead = [&, previous](int n) {
        previous(n);
        const int inSecondRun = n - secondRunStart;
        if (inSecondRun == priming + 2)
            text10AfterFirstPass = f.form->Text10->text();
        if (inSecondRun == priming + 36 + 1)
            lampAtFirstDecode = f.form->Shape3->shownColor()->name();
        if (discardedAt < 0 && f.link->discards == 1)
            discardedAt = inSecondRun;
    };
    f.endAtRead(secondRunStart + priming + 220);
    f.form->Command2->click();

    QCOMPARE(lampBeforeSecondRun, QColor(255, 0, 0).name());
    QCOMPARE(text10AfterFirstPass, QStringLiteral("1"));
    QCOMPARE(lampAtFirstDecode, QColor(255, 0, 0).name()); // its own phase: the first is odd
    // From T 300 the run restarts after 212 passes, the last of which reads nothing: the first
    // read after the discard is the run's priming + 211 + 1.
    QCOMPARE(discardedAt, priming + 211 + 1);
}

void PortCommandsTest::exitFromNestedRunsReleasesRealPort()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortOverride com1(1, pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(), [&](const QString &m) { messages << m; });
    Form1 &form = receiver.window();
    Watchdog watchdog(receiver);
    // Both run inside the first run's wait, in this order: a second run, then characters (the
    // later timer comes due inside the second run's wait, however late that starts).
    QTimer::singleShot(0, [&] { form.Command2->click(); });
    QTimer::singleShot(20, [&] { QVERIFY(pty.write("abc")); });
    QObject::connect(form.Text9, &TextField::textChanged, [&](const QString &text) {
        if (text == u"abc")
            form.Command3->click();
    });
    form.Command2->click();

    QCOMPARE(receiver.exitCode(), 0);
    QVERIFY(messages.isEmpty());
    QCOMPARE(form.Text9->text(), QStringLiteral("abc"));
    QVERIFY(!receiver.link().portOpen());
    // Released: the same path opens again.
    QSerialPort again(pty.devicePath());
    QVERIFY2(again.open(QIODevice::ReadOnly), qPrintable(again.errorString()));
}

// The panel keeps its percentages; its fields' tooltips, which a screen reader gives as their
// description, say what the plant calls each reading and its value on the plant's scale.
void PortCommandsTest::readingsTellThePlantsWords()
{
    ReceiverFixture f;
    Watchdog watchdog(*f.receiver);
    ChannelLabels labels = ChannelLabels::defaults();
    labels.readings[4] = {QStringLiteral("Temperatura forno"), QStringLiteral("°C"), 0, 400};
    labels.readings[5] = {QStringLiteral("Livello vasca"), QStringLiteral("cm"), 250, 0};
    f.receiver->setLabels(labels);
    QCOMPARE(f.form->Text5->toolTip(), QStringLiteral("Temperatura forno (°C)"));
    QCOMPARE(f.form->Text1->toolTip(), QStringLiteral("Dato 1 (%)"));

    // The sample frame's codes 128 and 255 in fields 5 and 6.
    f.feedFrames();
    f.endAtRead(100 + priming);
    f.form->Command2->click();
    const QString shown = f.form->Text5->text(); // "50.2", or "50,2" in the operator's language
    QCOMPARE(shown.size(), 4);
    const QChar point = shown.at(2);
    auto withPoint = [point](const char *text) {
        return QString::fromUtf8(text).replace(u'.', point);
    };
    QCOMPARE(shown, withPoint("50.2"));
    QCOMPARE(f.form->Text5->toolTip(), withPoint("Temperatura forno: 200.8 °C"));
    QCOMPARE(f.form->Text6->toolTip(), withPoint("Livello vasca: 0.0 cm"));
    QCOMPARE(f.form->Text4->toolTip(), withPoint("Dato 4: 20.0 %"));
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(f.form->Text5);
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Description), f.form->Text5->toolTip());

    // New words apply to the frame shown, without waiting for the next.
    f.receiver->setLabels(ChannelLabels::defaults());
    QCOMPARE(f.form->Text5->toolTip(), withPoint("Dato 5: 50.2 %"));
}

QTEST_MAIN(PortCommandsTest)
#include "tst_port_commands.moc"
