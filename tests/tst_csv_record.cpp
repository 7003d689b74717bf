#include "child_process.h"
#include "end_after.h"
#include "pty_pair.h"
#include "receiver_fixture.h"
#include "sample_record.h"
#include "watchdog.h"

#include "acquisition/frame_encoder.h"
#include "app/controller.h"
#include "app/program.h"
#include "outlets/csv_record.h"
#include "serial/qt_serial_link.h"
#include "window/form1.h"
#include "window/text_field.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int columns = 4 + 8 * 4 + 1;

// Frame number k of the test's transmitter: readings that differ from frame to frame (never
// 65, the marker), alarms that change, and a wrong check letter in every third frame.
FrameContent frameNumber(int k)
{
    FrameContent c;
    for (int i = 0; i < 8; ++i)
        c.fieldCodes[i] = static_cast<quint8>(70 + (k * 8 + i) % 150);
    for (int i = 0; i < 8; ++i)
        c.alarmCodes[i] = (i + k) % 3 == 0 ? 'x' : (i + k) % 3 == 1 ? 'n' : 'o';
    if (k % 3 == 2)
        c.checkLetters[0] = 'q';
    return c;
}

QByteArray stream(int frames)
{
    QByteArray bytes;
    for (int k = 0; k < frames; ++k)
        bytes += encodeFrame(frameNumber(k));
    return bytes;
}

// The record of the sample frame numbered `seq`, stamped with a fixed time.
FrameRecord fixedRecord(qint64 seq)
{
    FrameRecord record = sampleRecord(seq);
    record.time = QDateTime(QDate(2026, 12, 22), QTime(16, 15, 25, 123), Qt::UTC);
    return record;
}

// The record's header line, and the row of fixedRecord(seq), as the file holds them.
const QByteArray header = "seq,time,port,device,"
                          "reading1,reading2,reading3,reading4,reading5,reading6,reading7,reading8,"
                          "code1,code2,code3,code4,code5,code6,code7,code8,"
                          "alarm1,alarm2,alarm3,alarm4,alarm5,alarm6,alarm7,alarm8,"
                          "lamp1,lamp2,lamp3,lamp4,lamp5,lamp6,lamp7,lamp8,wrong_letter";

QByteArray rowOf(int seq)
{
    return QByteArray::number(seq) + ",2026-12-22T16:15:25.123Z,COM 1,/dev/fake1,"
                                     "0.0,0.0,0.8,20.0,50.2,100.0,3.9,78.4,"
                                     "0,1,2,51,128,255,10,200,"
                                     "0,0,0,0,0,0,0,0,"
                                     "off,off,off,off,off,off,off,off,\r\n";
}

QList<QByteArrayList> rowsOf(const QByteArray &file)
{
    QList<QByteArrayList> rows;
    for (const QByteArray &line : file.split('\n'))
        if (!line.isEmpty())
            rows << line.chopped(line.endsWith('\r') ? 1 : 0).split(',');
    return rows;
}

// One run of the program over a pty with a record: the far end sends the test's frames one
// byte per read (the next byte goes once the last is shown), until `decodes` decodes.
void receiveIntoRecord(const QString &path, int decodes, QStringList *shownReading, QString *device)
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    *device = pty.devicePath();
    QProcessEnvironment env;
    env.insert(QStringLiteral("RICEVITORE_COM1"), pty.devicePath());
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(env),
                        [&](const QString &m) { messages << m; });
    CsvRecord record;
    QCOMPARE(record.open(path), QString());
    receiver.addOutlet(&record);
    EndAfter end(receiver, decodes);
    receiver.addOutlet(&end);
    Watchdog watchdog(receiver, 30000);

    const QByteArray bytes = stream(200);
    int sent = 0;
    auto sendNext = [&] {
        if (sent < bytes.size())
            QVERIFY(pty.write(bytes.mid(sent++, 1)));
    };
    QObject::connect(receiver.window().Text9, &TextField::textChanged, sendNext);
    QTimer::singleShot(0, sendNext);
    receiver.window().Command2->click();

    QCOMPARE(receiver.exitCode(), 0);
    QVERIFY(messages.isEmpty());
    *shownReading << receiver.window().Text1->text();
}

// A row of a run with its time and device checked and put as "<time>" and "<device>": what is
// left is the same in every run. Its time is a millisecond in [from, to].
QByteArray stampless(const QByteArray &line, const QDateTime &from, const QDateTime &to,
                     const QString &device)
{
    QByteArrayList fields = line.split(',');
    if (fields.size() < 4)
        return line;
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields[1]), Qt::ISODateWithMs);
    const bool timeRight = fields[1].size() == 24 && fields[1].endsWith('Z') && time.isValid() &&
                           time.timeSpec() == Qt::UTC && time >= from && time <= to;
    const bool deviceRight = fields[3] == device.toUtf8();
    fields[1] = timeRight ? "<time>" : "<wrong time " + fields[1] + ">";
    fields[3] = deviceRight ? "<device>" : "<wrong device " + fields[3] + ">";
    return fields.join(',');
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// The header and the rows of fixedRecord(seq) for each seq, as the record writes them; all
// stamped with one time, so that a file can be compared byte for byte.
QByteArray recordOf(std::initializer_list<int> seqs)
{
    QByteArray bytes = header + "\r\n";
    for (int seq : seqs)
        bytes += rowOf(seq);
    return bytes;
}

} // namespace

class CsvRecordTest : public QObject {
    Q_OBJECT

private slots:
    void rowsAreTheFramesAndASecondRunAppends();
    void refusedBeforeTheWindowOpens_data();
    void refusedBeforeTheWindowOpens();
    void fifoIsRefusedWithoutBeingOpened();
    void shortenedMidRunGetsItsHeaderAgain_data();
    void shortenedMidRunGetsItsHeaderAgain();
    void replacedMidRunStartsAnew_data();
    void replacedMidRunStartsAnew();
    void reopeningRefusedIsToldOnceAndTriedAgain_data();
    void reopeningRefusedIsToldOnceAndTriedAgain();
    void killedMidwayLeavesWholeRows();
    void endedChildIsNotSignalled();
    void fullDiskIsToldOnceAndLosesNoRowAfterIt();
    void quoting();
    void lastRowWithoutLineEndAtOpen_data();
    void lastRowWithoutLineEndAtOpen();
    void secondReceiverOnTheSameFileIsRefused();
    void recordsFollowThePortAndCountEveryDecode();
};

void CsvRecordTest::rowsAreTheFramesAndASecondRunAppends()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QStringList shown;
    QString firstDevice, secondDevice;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    receiveIntoRecord(path, 4, &shown, &firstDevice);
    const QDateTime between = QDateTime::currentDateTimeUtc();
    receiveIntoRecord(path, 3, &shown, &secondDevice);
    const QDateTime end = QDateTime::currentDateTimeUtc();

    QByteArrayList lines = contentOf(path).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // the last row ended
    QCOMPARE(lines.size(), 1 + 4 + 3);
    for (int i = 1; i < lines.size(); ++i)
        lines[i] = stampless(lines[i], i <= 4 ? start : between, i <= 4 ? between : end,
                             i <= 4 ? firstDevice : secondDevice);
    // The far end sends frames 0, 1, 2, ... (codes from 70 up, eight to a frame, every third
    // frame with "q" for its check letter); the first decode comes after 68 + 36 reads, when
    // frame 2 is the newest whole one. One header: the second run appends, its seq from 1
    // again. The blink phase is the run's decode count: an "n" shows red in a run's odd rows
    // and blue in its even ones; "o" leaves a lamp as it was, "x" puts it out.
    // clang-format off
    const QByteArray frame2 = "<time>,COM 1,<device>,33.7,34.1,34.5,34.9,35.3,35.7,36.1,36.5,86,87,88,89,90,91,92,93,111,120,110,111,120,110,111,120,off,off,red,off,off,red,off,off,q\r";
    const QByteArray frame3 = "<time>,COM 1,<device>,36.9,37.3,37.6,38.0,38.4,38.8,39.2,39.6,94,95,96,97,98,99,100,101,120,110,111,120,110,111,120,110,off,blue,red,off,blue,red,off,blue,\r";
    const QByteArray frame4 = "<time>,COM 1,<device>,40.0,40.4,40.8,41.2,41.6,42.0,42.4,42.7,102,103,104,105,106,107,108,109,110,111,120,110,111,120,110,111,red,blue,off,red,blue,off,red,blue,\r";
    const QByteArray frame5 = "<time>,COM 1,<device>,43.1,43.5,43.9,44.3,44.7,45.1,45.5,45.9,110,111,112,113,114,115,116,117,111,120,110,111,120,110,111,120,red,off,blue,red,off,blue,red,off,q\r";
    // clang-format on
    const QByteArrayList expected{
        header + "\r",                                              //
        "1," + frame2, "2," + frame3, "3," + frame4, "4," + frame5, // the first run
        "1," + frame2, "2," + frame3, "3," + frame4,                // the second
    };
    QCOMPARE(lines, expected);
    // The window follows the operator's locale (Italian here), the record never does.
    for (const QString &reading : shown)
        QVERIFY2(reading.contains(u','), qPrintable(reading));
}

void CsvRecordTest::refusedBeforeTheWindowOpens_data()
{
    const QByteArray aRecord = recordOf({1});
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("file"); // relative to a fresh directory, or absolute
    QTest::addColumn<QString>("kind"); // what is made at `file`: a file, fifo, socket or link
    QTest::addColumn<QString>("target"); // what a link points to, relative to the directory
    QTest::addColumn<QByteArray>("content"); // of the file, or of the link's target; none if null
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing directory") << "nowhere/record.csv" << "file" << "" << QByteArray() << "file o cartella inesistente";
    QTest::newRow("a directory") << "." << "file" << "" << QByteArray() << "è una cartella";
    QTest::newRow("another header") << "other.csv" << "file" << "" << QByteArray("a,b,c\r\n1,2,3\r\n") << "intestazione";
    QTest::newRow("a FIFO") << "pipe.csv" << "fifo" << "" << QByteArray() << "è una FIFO";
    QTest::newRow("a socket") << "socket.csv" << "socket" << "" << QByteArray() << "è un socket";
    QTest::newRow("a device") << "/dev/null" << "file" << "" << QByteArray() << "è un dispositivo";
    QTest::newRow("a link to a foreign file") << "link.csv" << "link" << "foreign.txt" << QByteArray("not a record\n") << "è un collegamento simbolico";
    QTest::newRow("a link to a record") << "link.csv" << "link" << "record.csv" << aRecord << "è un collegamento simbolico";
    QTest::newRow("a link to nothing yet") << "link.csv" << "link" << "fresh.csv" << QByteArray() << "è un collegamento simbolico";
    // clang-format on
}

void CsvRecordTest::refusedBeforeTheWindowOpens()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = QDir::isAbsolutePath(file) ? file : dir.filePath(file);
    const QByteArray name = QFile::encodeName(path);
    // Where the content is, and must stay as it was.
    const QString kept = kind == u"link" ? dir.filePath(target) : path;
    if (!content.isNull())
        writeFile(kept, content);
    if (kind == u"fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == u"socket") {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        qstrcpy(address.sun_path, name.constData());
        const int bound = ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::close(s);
        QCOMPARE(bound, 0);
    } else if (kind == u"link") {
        QVERIFY(QFile::link(dir.filePath(target), path));
    }
    CommandLine line;
    line.recordFile = path;
    QStringList failures;
    // A record taken after all opens the window: its loop ends at once, not at the timeout.
    QTimer shown;
    shown.setSingleShot(true);
    connect(&shown, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    shown.start(1000);
    const int status = runReceiver(line, [&](const QString &m) { failures << m; });

    QCOMPARE(status, 2);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains(path), qPrintable(failures.first()));
    QVERIFY2(failures.first().contains(reason), qPrintable(failures.first()));
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            !QApplication::topLevelWidgets().first()->isVisible());
    // A foreign file, or a link's target, is left as it was; a link to nothing makes nothing.
    if (!content.isNull())
        QCOMPARE(contentOf(kept), content);
    else if (kind == u"link")
        QVERIFY(!QFileInfo::exists(kept));
}

void CsvRecordTest::fifoIsRefusedWithoutBeingOpened()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe.csv"));
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    // A reader is at the other end, so that opening the FIFO for writing would succeed. A
    // reader that never had a writer sees no hang-up; once a writer has come and gone, even for
    // a moment, it does: the kernel's own record of whether the record opened the FIFO.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    auto writerCame = [reader] {
        pollfd watched{reader, POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLIN)) != 0;
    };
    QString why;
    {
        CsvRecord record;
        why = record.open(path);
        QVERIFY(!writerCame());
    }
    const bool wentBeforeUs = writerCame();
    // The check itself can tell: a writer of the test's own, gone again, is seen.
    const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(writer >= 0);
    ::close(writer);
    QVERIFY(writerCame());
    ::close(reader);

    QVERIFY2(why.contains(QStringLiteral("è una FIFO")), qPrintable(why));
    QVERIFY(!wentBeforeUs);
}

void CsvRecordTest::shortenedMidRunGetsItsHeaderAgain_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<qint64>("size"); // what the file is cut to, after the header and rows 1, 2
    QTest::addColumn<QByteArray>("after"); // the file after rows 3 and 4
    const qint64 oneRow = recordOf({1}).size();
    QTest::newRow("emptied, as a rotation that copies does") << qint64(0) << recordOf({3, 4});
    QTest::newRow("cut after the first row") << oneRow << recordOf({1, 3, 4});
    QTest::newRow("cut inside the second row") << oneRow + 20 << recordOf({1, 3, 4});
    // clang-format on
}

void CsvRecordTest::shortenedMidRunGetsItsHeaderAgain()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    {
        CsvRecord record;
        QCOMPARE(record.open(path), QString());
        QStringList told, failed;
        connect(&record, &CsvRecord::startedAnew, this, [&](const QString &why) { told << why; });
        connect(&record, &CsvRecord::writeFailed, this, [&](const QString &why) { failed << why; });
        record.put(fixedRecord(1));
        record.put(fixedRecord(2));
        QCOMPARE(contentOf(path), recordOf({1, 2}));
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(size)), 0);
        record.put(fixedRecord(3));
        record.put(fixedRecord(4));

        QCOMPARE(contentOf(path), after); // no zero bytes where rows 1 and 2 were
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("accorciato")), qPrintable(told.first()));
        QCOMPARE(failed, QStringList());
    }
    CsvRecord next;
    QCOMPARE(next.open(path), QString());
}

void CsvRecordTest::replacedMidRunStartsAnew_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("after"); // the file at the path after rows 3 and 4
    QTest::newRow("deleted") << "delete" << recordOf({3, 4});
    QTest::newRow("moved away") << "move" << recordOf({3, 4});
    QTest::newRow("moved away, an empty file made in its place") << "move and create" << recordOf({3, 4});
    QTest::newRow("another record moved over it") << "replace" << recordOf({7, 3, 4});
    // clang-format on
}

void CsvRecordTest::replacedMidRunStartsAnew()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    const QString moved = path + QStringLiteral(".1");
    CsvRecord record;
    QCOMPARE(record.open(path), QString());
    QStringList told, failed;
    int writingAgain = 0;
    connect(&record, &CsvRecord::startedAnew, this, [&](const QString &why) { told << why; });
    connect(&record, &CsvRecord::writeFailed, this, [&](const QString &why) { failed << why; });
    connect(&record, &CsvRecord::writingAgain, this, [&] { ++writingAgain; });
    record.put(fixedRecord(1));
    record.put(fixedRecord(2));
    if (how == u"delete") {
        QVERIFY(QFile::remove(path));
    } else if (how.startsWith(u"move")) {
        QVERIFY(QFile::rename(path, moved));
        if (how.endsWith(u"create"))
            writeFile(path, QByteArray());
    } else {
        const QString other = dir.filePath(QStringLiteral("other.csv"));
        writeFile(other, recordOf({7}));
        QCOMPARE(
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    }
    record.put(fixedRecord(3));
    record.put(fixedRecord(4));

    QCOMPARE(contentOf(path), after);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("sostituito")), qPrintable(told.first()));
    QCOMPARE(failed, QStringList());
    if (how.startsWith(u"move"))
        QCOMPARE(contentOf(moved), recordOf({1, 2})); // the rotated file keeps its rows
    // The new file is locked as the first was.
    CsvRecord second;
    const QString why = second.open(path);
    QVERIFY2(why.contains(QStringLiteral("in uso")), qPrintable(why));
}

void CsvRecordTest::reopeningRefusedIsToldOnceAndTriedAgain_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("instead"); // what is at the path while row 3 and 4 come
    QTest::addColumn<QString>("reason");
    QTest::newRow("its folder gone") << "no folder" << "file o cartella inesistente";
    QTest::newRow("a link in its place") << "link" << "è un collegamento simbolico";
    QTest::newRow("a foreign file in its place") << "foreign" << "intestazione";
    // clang-format on
}

void CsvRecordTest::reopeningRefusedIsToldOnceAndTriedAgain()
{
    QFETCH(QString, instead);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(QStringLiteral("sub/record.csv"));
    const QString target = dir.filePath(QStringLiteral("target.csv"));
    const QByteArray foreign("not a record\n");
    CsvRecord record;
    QCOMPARE(record.open(path), QString());
    QStringList told, failed;
    int writingAgain = 0;
    connect(&record, &CsvRecord::startedAnew, this, [&](const QString &why) { told << why; });
    connect(&record, &CsvRecord::writeFailed, this, [&](const QString &why) { failed << why; });
    connect(&record, &CsvRecord::writingAgain, this, [&] { ++writingAgain; });
    record.put(fixedRecord(1));
    QVERIFY(QFile::remove(path));
    if (instead == u"no folder") {
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("sub")));
    } else if (instead == u"link") {
        writeFile(target, recordOf({1}));
        QVERIFY(QFile::link(target, path));
    } else {
        writeFile(path, foreign);
    }
    record.put(fixedRecord(2));
    record.put(fixedRecord(3));
    QCOMPARE(told, QStringList());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(writingAgain, 0);
    QVERIFY2(failed.first().contains(reason), qPrintable(failed.first()));
    if (instead == u"link")
        QCOMPARE(contentOf(target), recordOf({1}));
    else if (instead == u"foreign")
        QCOMPARE(contentOf(path), foreign);

    // The path is free again: the next row starts a record there.
    if (instead == u"no folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    else
        QVERIFY(QFile::remove(path));
    record.put(fixedRecord(4));
    record.put(fixedRecord(5));
    QCOMPARE(contentOf(path), recordOf({4, 5}));
    QCOMPARE(told.size(), 1);
    QCOMPARE(failed.size(), 1);
    // The first row written again ends the trouble, once.
    QCOMPARE(writingAgain, 1);
}

void CsvRecordTest::killedMidwayLeavesWholeRows()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-record"), path, pty.devicePath()});
    QVERIFY(child.waitForStarted());

    // A byte a millisecond: rows come many a second, and the kill falls anywhere.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const QByteArray bytes = stream(150);
        for (int i = 0; !stop; i = (i + 1) % bytes.size()) {
            if (!pty.write(bytes.mid(i, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto rowCount = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') - 1 : 0;
    };
    const bool rowsCame = QTest::qWaitFor([&] { return rowCount() >= 20; }, 20000);
    const bool killed = signalChild(child, SIGKILL);
    const bool ended = child.waitForFinished();
    stop = true;
    writer.join();
    QVERIFY(rowsCame);
    QVERIFY(killed);
    QVERIFY(ended);
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    QVERIFY(content.endsWith("\r\n"));
    const QList<QByteArrayList> rows = rowsOf(content);
    for (int r = 1; r < rows.size(); ++r) {
        QCOMPARE(rows[r].size(), columns);
        QCOMPARE(rows[r][0].toInt(), r);
    }
    // The next run appends to it.
    CsvRecord again;
    QCOMPARE(again.open(path), QString());
}

void CsvRecordTest::endedChildIsNotSignalled()
{
    QProcess child;
    child.start(QStringLiteral("true"));
    QVERIFY(child.waitForStarted());
    // Waits for its end without reaping it: outside its event loop QProcess still has it
    // running, and its pid is a zombie's.
    siginfo_t info{};
    QCOMPARE(
        ::waitid(P_PID, static_cast<id_t>(child.processId()), &info, WEXITED | WNOWAIT | __WALL),
        0);
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(!signalChild(child, SIGTERM));
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit); // the SIGTERM never went
    // Reaped: its pid is 0 now, and a signal to 0 would go to the test's own group.
    QVERIFY(!signalChild(child, SIGTERM));
}

void CsvRecordTest::fullDiskIsToldOnceAndLosesNoRowAfterIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    CsvRecord record;
    QCOMPARE(record.open(path), QString());
    QStringList told;
    QList<qint64> writingAgainAt;
    connect(&record, &CsvRecord::writeFailed, this, [&](const QString &why) { told << why; });
    FrameRecord r = sampleRecord(1);
    connect(&record, &CsvRecord::writingAgain, this, [&] { writingAgainAt << r.seq; });
    for (qint64 seq : {1, 2}) {
        r.seq = seq;
        record.put(r);
    }
    // The file may grow by a few bytes only, as on a disk that is all but full.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size() + 10);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    for (qint64 seq : {3, 4}) {
        r.seq = seq;
        record.put(r);
    }
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    r.seq = 5;
    record.put(r);
    r.seq = 6;
    record.put(r);

    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("file troppo grande")), qPrintable(told.first()));
    QCOMPARE(writingAgainAt, QList<qint64>{5});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArrayList> rows = rowsOf(f.readAll());
    QCOMPARE(rows.size(), 5); // the header, rows 1, 2, 5 and 6, each whole
    QCOMPARE(rows[1][0], QByteArray("1"));
    QCOMPARE(rows[2][0], QByteArray("2"));
    QCOMPARE(rows[3][0], QByteArray("5"));
    QCOMPARE(rows[3].size(), columns);
    f.close();

    // The disk full again after it had room: news again, and its end too.
    tight.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size() + 10);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    r.seq = 7;
    record.put(r);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    r.seq = 8;
    record.put(r);
    QCOMPARE(told.size(), 2);
    QCOMPARE(writingAgainAt, (QList<qint64>{5, 8}));
}

void CsvRecordTest::quoting()
{
    FrameRecord r;
    r.seq = 7;
    r.time = QDateTime(QDate(2026, 12, 22), QTime(16, 15, 25, 123), Qt::UTC);
    r.port = QStringLiteral("COM 2");
    r.device = QStringLiteral("/dev/serial/by-id/usb-a,b");
    r.codes = {255, 128, 51, 2, 1, 0, 10, 200};
    r.alarms = {110, 120, 111, 110, 110, 110, 110, 110};
    r.lamps = {LampState::Red, LampState::Off, LampState::Blue, LampState::Red,
               LampState::Red, LampState::Red, LampState::Red,  LampState::Red};
    r.wrongLetter = QStringLiteral("\"");
    QCOMPARE(csvRow(r), QByteArray("7,2026-12-22T16:15:25.123Z,COM 2,\"/dev/serial/by-id/usb-a,b\","
                                   "100.0,50.2,20.0,0.8,0.0,0.0,3.9,78.4,"
                                   "255,128,51,2,1,0,10,200,"
                                   "110,120,111,110,110,110,110,110,"
                                   "red,off,blue,red,red,red,red,red,\"\"\"\""));
    r.wrongLetter = QString(QChar(0xE8)); // è, one byte on the line, two in UTF-8
    QVERIFY(csvRow(r).endsWith("red,\xC3\xA8"));
}

void CsvRecordTest::lastRowWithoutLineEndAtOpen_data()
{
    // Row 3 as the record writes it: plain, with a comma in the device, with a quote for a
    // wrong letter (both fields quoted). The last field is empty when no letter was wrong.
    // A table reads best a row to a line.
    // clang-format off
    const QByteArray row = "3,2026-12-22T16:15:25.123Z,COM 1,/dev/fake1,0.0,0.0,0.8,20.0,50.2,100.0,3.9,78.4,0,1,2,51,128,255,10,200,0,0,0,0,0,0,0,0,off,off,off,off,off,off,off,off,";
    const QByteArray commaQuoted = "3,2026-12-22T16:15:25.123Z,COM 1,\"/dev/serial/by-id/usb-a,b\",0.0,0.0,0.8,20.0,50.2,100.0,3.9,78.4,0,1,2,51,128,255,10,200,0,0,0,0,0,0,0,0,off,off,off,off,off,off,off,off,";
    const QByteArray quoteQuoted = "3,2026-12-22T16:15:25.123Z,COM 1,/dev/fake1,0.0,0.0,0.8,20.0,50.2,100.0,3.9,78.4,0,1,2,51,128,255,10,200,0,0,0,0,0,0,0,0,off,off,off,off,off,off,off,off,\"\"\"\"";
    QTest::addColumn<int>("wholeRows");
    QTest::addColumn<QByteArray>("fragment"); // what follows them without a line end
    QTest::addColumn<bool>("kept");           // a whole row, or what a power cut left of one
    QTest::newRow("a few bytes") << 2 << QByteArray("3,2026-12-") << false;
    QTest::newRow("longer than a read back") << 2 << QByteArray(5000, 'x') << false;
    QTest::newRow("nothing but the header before it") << 0 << QByteArray("1,2026") << false;
    QTest::newRow("a whole file") << 2 << QByteArray() << false;
    QTest::newRow("the last field missing") << 2 << row.chopped(1) << false;
    QTest::newRow("a whole row without its line end") << 2 << row << true;
    QTest::newRow("a whole row but for its LF") << 2 << row + "\r" << true;
    QTest::newRow("a whole row, nothing but the header before it") << 0 << row << true;
    QTest::newRow("a whole row with a quoted comma") << 2 << commaQuoted << true;
    QTest::newRow("a field missing after a quoted comma") << 2 << commaQuoted.chopped(1) << false;
    QTest::newRow("cut inside a quoted last field") << 2 << quoteQuoted.chopped(3) << false;
    QTest::newRow("a whole row with a quoted quote") << 2 << quoteQuoted << true;
    // clang-format on
}

void CsvRecordTest::lastRowWithoutLineEndAtOpen()
{
    QFETCH(int, wholeRows);
    QFETCH(QByteArray, fragment);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray before = header + "\r\n";
    for (int seq = 1; seq <= wholeRows; ++seq)
        before += rowOf(seq);
    writeFile(path, before + fragment);
    {
        CsvRecord record;
        QCOMPARE(record.open(path), QString());
        record.put(fixedRecord(9));
    }
    const QByteArray keptRow = fragment.endsWith('\r') ? fragment.chopped(1) : fragment;
    QCOMPARE(contentOf(path), before + (kept ? keptRow + "\r\n" : QByteArray()) + rowOf(9));
}

void CsvRecordTest::secondReceiverOnTheSameFileIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    CsvRecord first;
    QCOMPARE(first.open(path), QString());
    CsvRecord second;
    const QString why = second.open(path);
    QVERIFY2(why.contains(QStringLiteral("in uso")), qPrintable(why));
    // The first goes on as before.
    first.put(sampleRecord(1));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(rowsOf(f.readAll()).size(), 2);
}

namespace {

// Keeps every record the controller hands over.
class Collect final : public FrameOutlet {
public:
    void put(const FrameRecord &record) override { records << record; }
    QList<FrameRecord> records;
};

} // namespace

void CsvRecordTest::recordsFollowThePortAndCountEveryDecode()
{
    ReceiverFixture f;
    Collect collect;
    f.receiver->addOutlet(&collect);
    f.form->Option2->click(); // "COM 2" before receiving
    // Frames up to the first decode and a restart at pass 512 soon after it, then a cycle
    // without any marker (a decode that finds nothing, and the restart it makes), then frames
    // again; a second "Ricevi i dati" comes after the next decode.
    f.receiver->setT(512 - 40);
    const QString frame = QString::fromLatin1(encodeFrame(frameNumber(1)));
    const int frameReads = 68 + 39;
    const int markerless = 68 + 36;
    f.link->onStarved = [&] {
        if (!f.link->portOpen())
            return;
        const int next = f.link->reads;
        const bool blank = next >= frameReads && next < frameReads + markerless;
        f.link->queueText(blank ? QStringLiteral("z") : QString(frame.at(next % frame.size())));
    };
    bool secondRun = false;
    f.link->onRead = [&](int n) {
        if (n == frameReads + markerless + 68 + 36 + 5) {
            secondRun = true;
            f.link->paused = true;
            QTimer::singleShot(0, [&] {
                f.link->paused = false;
                f.form->Command2->click();
            });
        }
        if (collect.records.size() == 4)
            f.receiver->endProgram(0);
    };
    f.form->Command2->click();

    QVERIFY(secondRun);
    QCOMPARE(f.link->openCount, 2); // on COM 2, and again after the decode that found nothing
    QCOMPARE(collect.records.size(), 4);
    for (int i = 0; i < collect.records.size(); ++i) {
        const FrameRecord &r = collect.records[i];
        // Counted over the program's life: the decode that found nothing and the second run
        // neither skip nor repeat a number.
        QCOMPARE(r.seq, qint64(i + 1));
        QCOMPARE(r.port, QStringLiteral("COM 2"));
        QCOMPARE(r.device, QStringLiteral("/dev/fake2"));
    }
}

namespace {

// The child of killedMidwayLeavesWholeRows: receives into the record until killed.
int childRecord(int argc, char *argv[])
{
    QApplication app(argc, argv);
    substituteLayoutFont();
    QProcessEnvironment env;
    env.insert(QStringLiteral("RICEVITORE_COM1"), QString::fromLocal8Bit(argv[3]));
    Controller receiver(std::make_unique<QtSerialLink>(env),
                        [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    CsvRecord record;
    if (!record.open(QString::fromLocal8Bit(argv[2])).isEmpty())
        return 3;
    receiver.addOutlet(&record);
    receiver.window().Command2->click();
    return receiver.exitCode();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child-record") == 0)
        return childRecord(argc, argv);
    // The window's readings follow the operator's locale: one whose decimal point is a comma.
    qputenv("LC_ALL", "it_IT.UTF-8");
    QApplication app(argc, argv);
    substituteLayoutFont();
    CsvRecordTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_csv_record.moc"
