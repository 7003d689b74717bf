#include "receiver_fixture.h"
#include "watchdog.h"

#include "acquisition/frame_encoder.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int priming = 68;
// Reads until the first restart of a fresh program: priming and 511 pass reads.
constexpr int firstCycleReads = priming + 511;

QString lampState(const Lamp *lamp)
{
    const auto c = lamp->shownColor();
    return c ? c->name() : QStringLiteral("outline");
}

// Readings of 25, 50, ..., 200 in data fields 1 to 8: every field shows a text of its own.
FrameContent distinctReadings()
{
    FrameContent c;
    for (int i = 0; i < 8; ++i)
        c.fieldCodes[i] = static_cast<quint8>(25 * (i + 1));
    return c;
}

// What data fields 1 to 8 show for distinctReadings() in the Italian locale.
const QStringList distinctTexts{"9,8", "19,6", "29,4", "39,2", "49,0", "58,8", "68,6", "78,4"};

// A scene's reads come microseconds apart and the longest scene takes well under a second: one
// still for seconds waits for what will never come.
constexpr int sceneMs = 10000;
constexpr int stillMs = 3000;

// A scene on the fixture's link under a watchdog: if it hangs, its test fails saying what it
// was waiting for and where the loop had got to.
struct Watched : Watchdog {
    Watched(ReceiverFixture &f, const QString &waitingFor,
            std::source_location where = std::source_location::current())
        : Watchdog(
              *f.receiver, sceneMs, waitingFor,
              [&f] {
                  return QStringLiteral("%1 reads taken, the port %2, T %3, %4 characters shown")
                      .arg(f.link->reads)
                      .arg(f.link->portOpen() ? u"open" : u"closed")
                      .arg(f.receiver->T())
                      .arg(f.form->Text9->text().size());
              },
              where)
    {
        failWhenStill(stillMs);
    }
};

QString endAt(int read)
{
    return QStringLiteral("read %1, where the scene ends").arg(read);
}

} // namespace

class ReceiveLoopTest : public QObject {
    Q_OBJECT

private slots:
    void firstCycle();
    void restartAt512DiscardsAndPrimesAgain();
    void passCounterSetFromOutside_data();
    void passCounterSetFromOutside();
    void chunkKeepsArrivalOrder();
    void restartWithoutFrame_data();
    void restartWithoutFrame();
    void restartWithoutFrameKeepsBlinkPhase();
    void reopenAfterRestartWithoutFrameFails_data();
    void reopenAfterRestartWithoutFrameFails();
    void readingsOnThePanel_data();
    void readingsOnThePanel();
    void decodeSeesThe36thRead_data();
    void decodeSeesThe36thRead();
    void alarmLampsOnThePanel();
    void blinkingLampGoesOut_data();
    void blinkingLampGoesOut();
    void longChunkIsNotTruncated();
    void openFailureIsReportedOnce();
};

void ReceiveLoopTest::firstCycle()
{
    ReceiverFixture f;
    f.feedFrames();
    QStringList text10AtRead;
    QList<int> lampChangedAt;
    QString lastLamp = lampState(f.form->Shape3);
    int textLengthAfterPriming = -1;
    qint16 tAfterPriming = -1;
    bool lampGreenWhilePriming = false;
    f.link->onRead = [&](int n) {
        // Read n is being taken: the panel shows reads 1 ... n - 1.
        if (n == 10)
            lampGreenWhilePriming = f.form->Shape1->fillSolid();
        if (n == priming + 1) {
            textLengthAfterPriming = f.form->Text9->text().size();
            tAfterPriming = f.receiver->T();
        }
        text10AtRead << f.form->Text10->text();
        const QString lamp = lampState(f.form->Shape3);
        if (lamp != lastLamp)
            lampChangedAt << n;
        lastLamp = lamp;
    };
    const Watched watched(f, endAt(firstCycleReads));
    f.endAtRead(firstCycleReads);
    f.form->Command2->click();

    QVERIFY(f.messages.isEmpty());
    QCOMPARE(f.link->openCount, 1);
    QVERIFY(lampGreenWhilePriming);
    QCOMPARE(textLengthAfterPriming, priming);
    QCOMPARE(tAfterPriming, qint16(1)); // priming leaves T alone; the first pass counts 1
    // Decodes after pass reads 36, 72, ..., 504; each makes the "n" lamp change colour.
    QList<int> expectedChanges;
    for (int k = 1; k <= 14; ++k)
        expectedChanges << priming + 36 * k + 1;
    QCOMPARE(lampChangedAt, expectedChanges);
    // Text10 counts pass reads 1 to 36, starting again after each decode; priming shows nothing.
    QCOMPARE(text10AtRead.at(priming), QString());
    QCOMPARE(text10AtRead.at(priming + 1), QStringLiteral("1"));
    QCOMPARE(text10AtRead.at(priming + 36), QStringLiteral("36"));
    QCOMPARE(text10AtRead.at(priming + 37), QStringLiteral("1"));
    // The operator's locale (Italian here, see main) gives the decimal separator.
    QCOMPARE(f.form->Text1->text(), QStringLiteral("0,0"));
    QCOMPARE(f.form->Text5->text(), QStringLiteral("50,2"));
    QCOMPARE(f.form->Text6->text(), QStringLiteral("100,0"));
    QCOMPARE(f.form->Text9->text().size(), firstCycleReads - 1);
    QCOMPARE(f.link->discards, 0);
    QCOMPARE(f.receiver->T(), qint16(511));
}

void ReceiveLoopTest::restartAt512DiscardsAndPrimesAgain()
{
    ReceiverFixture f;
    f.feedFrames();
    QString text9BeforeRestart, text9AtRestart, firstChunkOfNewCycle;
    QStringList fieldsBefore, fieldsAfter;
    auto panel = [&] {
        QStringList s;
        for (auto *e : f.form->readings())
            s << e->text();
        s << f.form->Text10->text() << f.form->Text11->text();
        for (Lamp *l : f.form->alarmLamps())
            s << lampState(l);
        return s;
    };
    QList<int> readsAtDiscard;
    f.link->onDiscard = [&] {
        readsAtDiscard << f.link->reads;
        if (f.link->discards == 1) {
            text9BeforeRestart = f.form->Text9->text();
            fieldsBefore = panel();
        }
    };
    f.link->onRead = [&](int n) {
        if (n == firstCycleReads + 1) {
            text9AtRestart = f.form->Text9->text();
            fieldsAfter = panel();
        }
        if (n == firstCycleReads + 2)
            firstChunkOfNewCycle = f.form->Text9->text();
    };
    const Watched watched(f, endAt(firstCycleReads + priming + 512 + 2));
    f.endAtRead(firstCycleReads + priming + 512 + 2);
    f.form->Command2->click();

    QCOMPARE(text9BeforeRestart.size(), firstCycleReads);
    QCOMPARE(text9AtRestart, QString()); // cleared at the cycle start
    QCOMPARE(firstChunkOfNewCycle.size(), 1);
    QCOMPARE(fieldsAfter, fieldsBefore);
    // The following cycle has exactly 511 pass reads too; the port stayed open throughout.
    QCOMPARE(readsAtDiscard, QList<int>({firstCycleReads, 2 * firstCycleReads}));
    QCOMPARE(f.link->openCount, 1);
}

void ReceiveLoopTest::passCounterSetFromOutside_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("passes");       // pass reads watched
    QTest::addColumn<int>("discardAfter"); // pass reads before the restart at 512, or -1
    QTest::addColumn<int>("end");          // T when the program ends, a read later
    // 212 passes after 300, the last of which reads nothing.
    QTest::newRow("from 300") << 300 << 212 << 211 << 0;
    // A 16-bit counter: past 32767 it goes on from -32768, and no restart comes for long.
    QTest::newRow("wraps at 32767") << 32767 << 100 << -1 << -32768 + 100;
    // Set above 512, it counts on to the wrap and only then up to 512 again: 65048 passes.
    QTest::newRow("from 1000, no restart before the wrap") << 1000 << 1000 << -1 << 2001;
    QTest::newRow("from 1000 through the wrap") << 1000 << 65048 << 65047 << 0;
    // Set below zero, it counts up through zero: 517 passes to 512.
    QTest::newRow("from -5") << -5 << 517 << 516 << 0;
}

void ReceiveLoopTest::passCounterSetFromOutside()
{
    QFETCH(int, start);
    QFETCH(int, passes);
    QFETCH(int, discardAfter);
    QFETCH(int, end);
    ReceiverFixture f;
    f.feedFrames();
    f.receiver->setProperty("T", start);
    int discardedAtRead = -1;
    f.link->onDiscard = [&] { discardedAtRead = f.link->reads; };
    const Watched watched(f, endAt(priming + passes + 1));
    f.endAtRead(priming + passes + 1);
    f.form->Command2->click();

    QCOMPARE(discardedAtRead, discardAfter < 0 ? -1 : priming + discardAfter);
    QCOMPARE(f.receiver->property("T").toInt(), end);
}

void ReceiveLoopTest::chunkKeepsArrivalOrder()
{
    ReceiverFixture f;
    QStringList chunks;
    for (int i = 0; i < priming; ++i)
        chunks << QString(QChar(u'a' + i % 26));
    chunks << QStringLiteral("xyz");
    f.link->queue(chunks);
    f.link->onStarved = [&] { f.receiver->endProgram(0); };
    const Watched watched(f, QStringLiteral("the scripted reads to run out, which ends the scene"));
    f.form->Command2->click();

    const QString text = f.form->Text9->text();
    QCOMPARE(text.size(), priming + 3);
    QCOMPARE(text.left(4), QStringLiteral("xyzp")); // chunk first, then the newest priming read
    QCOMPARE(text.right(2), QStringLiteral("ba"));  // the oldest at the end
}

void ReceiveLoopTest::restartWithoutFrame_data()
{
    QTest::addColumn<QString>("stream");
    QTest::newRow("no marker") << QString(priming + 36, u'z');
    // An "A" with 30 characters behind it: too few to read a frame.
    QTest::newRow("incomplete frame")
        << QString(30, u'z') + u'A' + QString(priming + 36 - 31, u'z');
}

void ReceiveLoopTest::restartWithoutFrame()
{
    QFETCH(QString, stream);
    ReceiverFixture f;
    // What an earlier decode left on the panel must stay there.
    for (auto *field : f.form->readings())
        field->setText(QStringLiteral("12.5"));
    f.form->Text11->setText(QStringLiteral("q"));
    f.form->Shape5->setFillSolid(true);

    f.link->queueText(stream);
    QString text9AfterRestart;
    qint16 tAfterRestart = -1;
    f.link->onStarved = [&] {
        // Once the stream is used up, keep feeding "y" to watch the new cycle prime.
        if (f.link->portOpen())
            f.link->queueText(QStringLiteral("y"));
    };
    f.link->onRead = [&](int n) {
        if (n == priming + 36 + priming + 1) {
            text9AfterRestart = f.form->Text9->text();
            tAfterRestart = f.receiver->T();
        }
    };
    const Watched watched(f, endAt(priming + 36 + priming + 1));
    f.endAtRead(priming + 36 + priming + 1);
    f.form->Command2->click();

    QCOMPARE(f.link->log.mid(f.link->log.indexOf("Open")),
             QStringList({"Open", "Close", "Open", "Close"})); // the last by the end
    QCOMPARE(f.link->openCount, 2);
    // The new priming text ends with the space the restart left.
    QCOMPARE(text9AfterRestart, QString(priming, u'y') + u' ');
    QCOMPARE(tAfterRestart, qint16(37)); // T kept counting: 36 passes, then the new first pass
    QCOMPARE(f.form->Text10->text(), QStringLiteral("36"));
    for (auto *field : f.form->readings())
        QCOMPARE(field->text(), QStringLiteral("12.5"));
    QCOMPARE(f.form->Text11->text(), QStringLiteral("q"));
    QVERIFY(f.form->Shape5->fillSolid());
    QVERIFY(f.form->Shape1->fillSolid()); // green again after the reopen
}

void ReceiveLoopTest::restartWithoutFrameKeepsBlinkPhase()
{
    ReceiverFixture f;
    const QString frame = QString::fromLatin1(encodeFrame(FrameContent{})); // alarms "n"
    // The restart at 512 comes 40 passes after the first decode's cycle began; the cycle after
    // it holds no marker at all; then frames again.
    f.receiver->setT(512 - 40);
    const int frameReads = priming + 39;
    const int markerless = priming + 36;
    f.link->onStarved = [&] {
        if (!f.link->portOpen())
            return;
        const int next = f.link->reads; // index of the read about to be taken
        const bool blank = next >= frameReads && next < frameReads + markerless;
        f.link->queueText(blank ? QStringLiteral("z") : QString(frame.at(next % frame.size())));
    };
    QStringList lampAtDecode;
    f.link->onRead = [&](int) {
        const auto shown = f.form->Shape3->shownColor();
        const QString now = shown ? shown->name() : QStringLiteral("outline");
        if (lampAtDecode.isEmpty() || lampAtDecode.last() != now)
            lampAtDecode << now;
    };
    const Watched watched(f, endAt(frameReads + markerless + priming + 36 + 1));
    f.endAtRead(frameReads + markerless + priming + 36 + 1);
    f.form->Command2->click();

    QCOMPARE(f.link->discards, 1);  // the restart at 512
    QCOMPARE(f.link->openCount, 2); // and the one for the cycle without a marker
    // Decode 1 (phase 1) red; after the restart, decode 2 (phase 2) blue: the phase survived.
    QCOMPARE(lampAtDecode,
             QStringList({"outline", QColor(255, 0, 0).name(), QColor(0, 0, 255).name()}));
}

void ReceiveLoopTest::reopenAfterRestartWithoutFrameFails_data()
{
    restartWithoutFrame_data();
}

// The port is closed for the restart and its reopening fails: the failure is told with the
// lamp red, as the port is.
void ReceiveLoopTest::reopenAfterRestartWithoutFrameFails()
{
    QFETCH(QString, stream);
    ReceiverFixture f;
    const Watched watched(f,
                          QStringLiteral("the failed reopen after the restart to end the program"));
    f.link->queueText(stream);
    bool greenBeforeRestart = false;
    f.link->onRead = [&](int n) {
        if (n == 1)
            f.link->failNextOpen = QStringLiteral("No such device");
        if (n == priming + 36)
            greenBeforeRestart = f.form->Shape1->fillSolid();
    };
    f.form->Command2->click(); // returns: the program is ending

    QVERIFY(greenBeforeRestart);
    QCOMPARE(f.link->reads, priming + 36);
    QCOMPARE(f.link->log.mid(f.link->log.indexOf("Open")),
             QStringList({"Open", "Close", "OpenFailed"}));
    QCOMPARE(f.messages.size(), 1);
    QVERIFY(f.messages.first().contains("No such device"));
    QCOMPARE(f.receiver->exitCode(), 1);
    QVERIFY(!f.form->Shape1->fillSolid());
    QCOMPARE(f.form->Shape1->shownColor(), QColor(255, 0, 0));
}

void ReceiveLoopTest::readingsOnThePanel_data()
{
    QTest::addColumn<int>("field"); // 1 to 8
    for (int field = 1; field <= 8; ++field)
        QTest::addRow("Text%d", field) << field;
}

// Every data field shows its own reading after a decode, found by the field's layout name.
void ReceiveLoopTest::readingsOnThePanel()
{
    QFETCH(int, field);
    ReceiverFixture f;
    f.feedRepeated(QString::fromLatin1(encodeFrame(distinctReadings())));
    const Watched watched(f, endAt(priming + 36 + 1));
    f.endAtRead(priming + 36 + 1); // the panel shows the first decode
    f.form->Command2->click();

    const auto *shown = f.form->findChild<TextField *>(QStringLiteral("Text%1").arg(field));
    QVERIFY(shown);
    QCOMPARE(shown->text(), distinctTexts.at(field - 1));
}

void ReceiveLoopTest::decodeSeesThe36thRead_data()
{
    QTest::addColumn<int>("ones");     // characters of the new frame read one at a time
    QTest::addColumn<QString>("last"); // the 36th read, ending with the marker
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QString>("wrongLetter");
    const QString newer = QString::fromLatin1(encodeFrame(distinctReadings()));
    QTest::newRow("the marker alone") << 32 << "A" << distinctTexts << "";
    // The characters of the chunk stand in front of its marker, unread; the frame behind is
    // whole.
    QTest::newRow("a chunk ending with the marker") << 32 << "zzA" << distinctTexts << "";
    // The frame's last group came with the marker: it stands in front of it, so the frame is
    // read four characters off. Fields 2 to 7 show the next field's reading, field 8 field 1's,
    // field 1 the older frame's alarm code "n" (110); offset 29 holds the older marker.
    QTest::newRow("the last group and the marker in one read")
        << 28 << newer.right(5)
        << QStringList({"43,1", "29,4", "39,2", "49,0", "58,8", "68,6", "78,4", "9,8"}) << "A";
}

// The 36th read of the pass phase completes a new frame: the decode that follows it reads the
// text with that read in front, not the text before it.
void ReceiveLoopTest::decodeSeesThe36thRead()
{
    QFETCH(int, ones);
    QFETCH(QString, last);
    QFETCH(QStringList, readings);
    QFETCH(QString, wrongLetter);
    ReceiverFixture f;
    FrameContent before;
    before.fieldCodes.fill(255);
    const QString older = QString::fromLatin1(encodeFrame(before));
    const QString newer = QString::fromLatin1(encodeFrame(distinctReadings()));
    // Older frames up to pass read 35 less the new frame's single characters, the last of them
    // ending on its marker; then the new frame; then the 36th read.
    const int olderReads = priming + 35 - ones;
    QString olderStream;
    while (olderStream.size() < olderReads)
        olderStream += older;
    QStringList chunks;
    for (QChar c : olderStream.right(olderReads) + newer.left(ones))
        chunks << QString(c);
    chunks << last;
    f.link->queue(chunks);
    f.link->onStarved = [&] { f.receiver->endProgram(0); };
    const Watched watched(f, QStringLiteral("the scripted reads to run out, which ends the scene"));
    f.form->Command2->click();

    QCOMPARE(f.link->reads, priming + 36);
    QCOMPARE(f.form->Text10->text(), QStringLiteral("36"));
    QStringList shown;
    for (auto *field : f.form->readings())
        shown << field->text();
    QCOMPARE(shown, readings);
    QCOMPARE(f.form->Text11->text(), wrongLetter);
}

void ReceiveLoopTest::alarmLampsOnThePanel()
{
    ReceiverFixture f;
    FrameContent first;
    first.alarmCodes = {'n', 'n', 'x', 'x', 'n', 'n', 'n', 'n'};
    FrameContent later = first;
    later.alarmCodes = {'x', 'o', 'n', 'o', 'n', 'n', 'n', 'n'};
    first.checkLetters[0] = 'z'; // the letter the field shows when wrong
    // Three frames of the first kind, the last of which the first decode (at read 104) reads;
    // then only the later kind.
    f.feedFirstThenLater(first, later, 3 * frameLength);
    QList<QStringList> panelAtDecode;
    f.link->onRead = [&](int n) {
        if ((n - priming - 1) % 36 != 0 || n <= priming + 1)
            return;
        QStringList lamps;
        for (Lamp *lamp : f.form->alarmLamps()) {
            const auto shown = lamp->shownColor();
            lamps << (shown ? shown->name() : QStringLiteral("outline"));
        }
        lamps << f.form->Text11->text();
        panelAtDecode << lamps;
    };
    const Watched watched(f, endAt(priming + 3 * 36 + 1));
    f.endAtRead(priming + 3 * 36 + 1);
    f.form->Command2->click();

    const QString red = QColor(255, 0, 0).name(), blue = QColor(0, 0, 255).name();
    const QString out = QStringLiteral("outline");
    QCOMPARE(panelAtDecode.size(), 3);
    // Decode 1, odd: "n" red, "x" outline; the wrong letter shows.
    QCOMPARE(panelAtDecode[0], QStringList({red, red, out, out, red, red, red, red, "z"}));
    // Decode 2, even: lamp 1 went from "n" to "x": only its outline; lamp 2's "o" keeps the
    // red the last "n" left, lamp 4's keeps its outline; lamp 3 now blinks.
    // The letters are right again: the field is cleared.
    QCOMPARE(panelAtDecode[1], QStringList({out, red, blue, out, blue, blue, blue, blue, ""}));
    // Decode 3, odd: the kept lamps stay as they were while the others blink on.
    QCOMPARE(panelAtDecode[2], QStringList({out, red, red, out, red, red, red, red, ""}));
}

void ReceiveLoopTest::blinkingLampGoesOut_data()
{
    QTest::addColumn<int>("blinkingDecodes"); // decodes that see "n" before the first "x"
    QTest::addColumn<QColor>("blinking");     // what the last of them left on the lamps
    QTest::newRow("from red") << 1 << QColor(255, 0, 0);
    QTest::newRow("from blue") << 2 << QColor(0, 0, 255);
}

// "x" after "n": the lamps show only their outline, whichever colour the blinking had left.
void ReceiveLoopTest::blinkingLampGoesOut()
{
    QFETCH(int, blinkingDecodes);
    QFETCH(QColor, blinking);
    ReceiverFixture f;
    FrameContent out;
    out.alarmCodes.fill('x');
    const QString n = QString::fromLatin1(encodeFrame(FrameContent{})); // alarms "n"
    const QString x = QString::fromLatin1(encodeFrame(out));
    // Frames follow one another from the first read; the last blinking decode reads the frame
    // whose marker came last before it, and every later frame is an "x" one.
    const int lastBlinkingRead = priming + 36 * blinkingDecodes;
    const int firstOutRead = lastBlinkingRead / frameLength * frameLength; // 0-based index
    f.link->onStarved = [&] {
        if (!f.link->portOpen())
            return;
        const int next = f.link->reads; // index of the read about to be taken
        const QString &frame = next < firstOutRead ? n : x;
        f.link->queueText(QString(frame.at(next % frameLength)));
    };
    QStringList lampsBefore;
    f.link->onRead = [&](int read) {
        if (read == lastBlinkingRead + 1) {
            for (Lamp *lamp : f.form->alarmLamps())
                lampsBefore << lampState(lamp);
        }
    };
    const Watched watched(f, endAt(lastBlinkingRead + 36 + 1));
    f.endAtRead(lastBlinkingRead + 36 + 1);
    f.form->Command2->click();

    QCOMPARE(lampsBefore, QStringList(8, blinking.name()));
    for (Lamp *lamp : f.form->alarmLamps()) {
        QVERIFY(!lamp->fillSolid());
        QVERIFY(!lamp->backOpaque());
        QCOMPARE(lampState(lamp), QStringLiteral("outline"));
    }
}

void ReceiveLoopTest::longChunkIsNotTruncated()
{
    ReceiverFixture f;
    f.link->queueText(QString(priming, u'p'));
    const QString big(40000, u'b');
    f.link->queue({big});
    f.link->onStarved = [&] { f.receiver->endProgram(0); };
    const Watched watched(f, QStringLiteral("the scripted reads to run out, which ends the scene"));
    f.form->Command2->click();

    QCOMPARE(f.form->Text9->text().size(), priming + big.size());
    QCOMPARE(f.form->Text9->cursorPosition(), 0); // the newest characters are in view
}

void ReceiveLoopTest::openFailureIsReportedOnce()
{
    ReceiverFixture f;
    f.link->failNextOpen = QStringLiteral("Device or resource busy");
    const Watched watched(f, QStringLiteral("the failed open to end the program"));
    f.form->Command2->click(); // returns: the program is ending

    QCOMPARE(f.messages.size(), 1);
    QVERIFY(f.messages.first().contains("Device or resource busy"));
    QVERIFY(f.receiver->isEnding());
    QCOMPARE(f.receiver->exitCode(), 1);
    QCOMPARE(f.link->reads, 0);
    QVERIFY(!f.form->Shape1->fillSolid());
}

int main(int argc, char *argv[])
{
    // Readings follow the operator's locale: run under one whose decimal point is a comma.
    // Qt reads the locale from the environment when the application starts.
    qputenv("LC_ALL", "it_IT.UTF-8");
    QApplication app(argc, argv);
    if (QLocale::system().decimalPoint() != u',')
        qFatal("the Italian locale did not take effect");
    ReceiveLoopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_receive_loop.moc"
