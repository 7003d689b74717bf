// The trend's data, without widgets: a record row read back, the ring, the thinning of a line,
// the alarm intervals, and filling the ring from the end of a record file.

#include "sample_record.h"

#include "outlets/csv_record.h"
#include "trend/decimation.h"
#include "trend/record_tail.h"
#include "trend/trend_history.h"
#include "trend/trend_ring.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds record rows from a frame number and a time, then checks what the trend code makes of
// them. frameAt feeds rowAt, writeFile puts the rows in a temporary file, and loadRecordTail or a
// TrendHistory reads them into a ring, whose frames are written out again and compared byte for
// byte. Thinning and alarm intervals need no file: they run on short lists through callbacks by
// index. Times are milliseconds since the epoch, and the oldest time a load accepts is counted
// back from the fixed now, not from the clock. The tests share no state but the load gate, which
// must be set before a load starts and cleared afterwards.
constexpr qint64 second = 1000;
// A fixed "now" for the files of these tests: 2026-12-22 12:00 UTC.
const qint64 now = QDateTime(QDate(2026, 12, 22), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// Frame `seq` of a run, stamped `msecs`, with readings and alarms that change with it.
FrameRecord frameAt(qint64 seq, qint64 msecs)
{
    // The sample supplies what is not set below, such as port and device; the rest follows from
    // seq alone, so a test can make the same frame again to compare with.
    FrameRecord record = sampleRecord(seq);
    record.time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    for (int n = 0; n < 8; ++n) {
        // Neighbouring channels lie 31 apart and wrap at 256: frame 1 gives 7, 38, 69 and so on,
        // while frame 10 has 225 in channel 6 and then 256, which wraps to 0, in channel 7 of that
        // count from one.
        record.codes[size_t(n)] = int((seq * 7 + n * 31) % 256);
        record.alarms[size_t(n)] = "nxo"[(seq + n) % 3];
        // Alarm letter and lamp step together through three values but are set independently: a
        // remainder of 0 gives 'n' with Off, 1 gives 'x' with Blue, 2 gives 'o' with Red. The lamp
        // is not worked out from the letter, so a row must carry both.
        record.lamps[size_t(n)] = LampState((seq + n) % 3);
    }
    // Every fifth frame carries a letter; the others leave the last field empty, so their rows end
    // in a comma.
    record.wrongLetter = seq % 5 == 0 ? QStringLiteral("q") : QString();
    return record;
}

QByteArray rowAt(qint64 seq, qint64 msecs)
{
    // csvRow gives the row without a line ending, so whatever goes into a file needs it added
    // here, and comparisons with these bytes must add it too.
    return csvRow(frameAt(seq, msecs)) + "\r\n";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write counts as a failure. The file is opened without the Text flag, so the line
    // endings stay as given and sizes in memory match sizes on disk; leaving the function closes
    // and flushes it, so a loader can open the path straight away.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

using Samples = QList<QPair<qint64, double>>;

QList<QPointF> decimated(const Samples &samples, qint64 from, qint64 to, int columns)
{
    // decimateMinMax takes a count and two callbacks, index to time and index to value, so any
    // storage can be thinned without copying it into a list first. The samples here are listed in
    // time order.
    return decimateMinMax(
        samples.size(), [&](qsizetype i) { return samples[i].first; },
        [&](qsizetype i) { return samples[i].second; }, from, to, columns);
}

QList<QPointF> points(const Samples &samples)
{
    // A time becomes a double x coordinate, which is exact for whole milliseconds up to 2^53.
    QList<QPointF> out;
    for (const auto &[t, v] : samples)
        out.append(QPointF(double(t), v));
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once per
// row.
class TrendDataTest : public QObject {
    Q_OBJECT

private slots:
    void rowReadBackIsTheRecord_data();
    void rowReadBackIsTheRecord();
    void lineThatIsNoRowIsRefused_data();
    void lineThatIsNoRowIsRefused();
    void ringKeepsTheNewestInOrder();
    void decimation_data();
    void decimation();
    void decimationBoundsPointsPerColumn();
    void alarmBands_data();
    void alarmBands();
    void tailOfTwoRunsSkipsWhatItCannotRead();
    void tailStopsAtTheDayBefore();
    void tailOfAFullDayFillsTheRing();
    void lineTooLongForARowIsCountedOnce();
    void missingFileHoldsNothing();
    void backgroundLoadIsTheSynchronousOne_data();
    void backgroundLoadIsTheSynchronousOne();
    void framesPutDuringTheLoadFollowTheRecord_data();
    void framesPutDuringTheLoadFollowTheRecord();
};

void TrendDataTest::rowReadBackIsTheRecord_data()
{
    using Eight = std::array<int, 8>;
    using Lamps = std::array<LampState, 8>;
    // One-letter names keep a row's eight lamps short enough to read beside its text.
    constexpr LampState O = LampState::Off, B = LampState::Blue, R = LampState::Red;
    const QDateTime noon(QDate(2026, 12, 22), QTime(12, 0), Qt::UTC);
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("device");
    QTest::addColumn<Eight>("codes");
    QTest::addColumn<Eight>("alarms");
    QTest::addColumn<Lamps>("lamps");
    QTest::addColumn<QString>("wrongLetter");
    // A row has 37 fields: seq, time, port, device, eight readings, eight codes, eight alarm
    // letters as decimal character codes, eight lamps and the wrong letter. A reading is its code
    // as a percentage of 255 to one decimal: 7 gives 2.7 and 38 gives 14.9.
    QTest::newRow("plain")
        << QByteArray("1,2026-12-22T12:00:00.001Z,COM 1,/dev/fake1,2.7,14.9,27.1,39.2,51.4,63.5,75.7,87.8,7,38,69,100,131,162,193,224,120,111,110,120,111,110,120,111,blue,red,off,blue,red,off,blue,red,")
        << qint64(1) << noon.addMSecs(1) << "/dev/fake1"
        << Eight{7, 38, 69, 100, 131, 162, 193, 224} << Eight{'x', 'o', 'n', 'x', 'o', 'n', 'x', 'o'}
        << Lamps{B, R, O, B, R, O, B, R} << "";
    // The device holds a comma and quotes, so the field is wrapped in quotes and each inner quote
    // is doubled. A plain split on commas would find one field too many here.
    QTest::newRow("a device that needs quotes")
        << QByteArray("2,2026-12-22T12:00:00.002Z,COM 1,\"/dev/a,\"\"b\"\"\",5.5,17.6,29.8,42.0,54.1,66.3,78.4,90.6,14,45,76,107,138,169,200,231,111,110,120,111,110,120,111,110,red,off,blue,red,off,blue,red,off,")
        << qint64(2) << noon.addMSecs(2) << "/dev/a,\"b\""
        << Eight{14, 45, 76, 107, 138, 169, 200, 231} << Eight{'o', 'n', 'x', 'o', 'n', 'x', 'o', 'n'}
        << Lamps{R, O, B, R, O, B, R, O} << "";
    QTest::newRow("a wrong letter")
        << QByteArray("5,2026-12-22T12:00:00.005Z,COM 1,/dev/fake1,13.7,25.9,38.0,50.2,62.4,74.5,86.7,98.8,35,66,97,128,159,190,221,252,111,110,120,111,110,120,111,110,red,off,blue,red,off,blue,red,off,q")
        << qint64(5) << noon.addMSecs(5) << "/dev/fake1"
        << Eight{35, 66, 97, 128, 159, 190, 221, 252} << Eight{'o', 'n', 'x', 'o', 'n', 'x', 'o', 'n'}
        << Lamps{R, O, B, R, O, B, R, O} << "q";
    // The stamp is noon plus seq milliseconds: 123456789 ms is 34 h 17 min 36.789 s, which ends at
    // 22:17:36.789 the next day. The codes wrap in mid row, from 240 to 15.
    QTest::newRow("a long run, the next day")
        << QByteArray("123456789,2026-12-23T22:17:36.789Z,COM 1,/dev/fake1,57.6,69.8,82.0,94.1,5.9,18.0,30.2,42.4,147,178,209,240,15,46,77,108,110,120,111,110,120,111,110,120,off,blue,red,off,blue,red,off,blue,")
        << qint64(123456789) << QDateTime(QDate(2026, 12, 23), QTime(22, 17, 36, 789), Qt::UTC) << "/dev/fake1"
        << Eight{147, 178, 209, 240, 15, 46, 77, 108} << Eight{'n', 'x', 'o', 'n', 'x', 'o', 'n', 'x'}
        << Lamps{O, B, R, O, B, R, O, B} << "";
    // clang-format on
}

void TrendDataTest::rowReadBackIsTheRecord()
{
    QFETCH(QByteArray, row);
    QFETCH(qint64, seq);
    QFETCH(QDateTime, time);
    QFETCH(QString, device);
    using Eight = std::array<int, 8>;
    // The alias is needed because QFETCH is a macro: the comma in std::array<int, 8> would split
    // it into two arguments. It names the same type as the alias in the data function, so the
    // fetch matches the column.
    QFETCH(Eight, codes);
    QFETCH(Eight, alarms);
    using Lamps = std::array<LampState, 8>;
    QFETCH(Lamps, lamps);
    QFETCH(QString, wrongLetter);

    const std::optional<FrameRecord> back = parseCsvRow(row);
    // A failed check returns from the test and prints the row, so the optional is dereferenced
    // below only when it holds a record.
    QVERIFY2(back, row.constData());
    QCOMPARE(back->seq, seq);
    QCOMPARE(back->time, time);
    QCOMPARE(back->port, QStringLiteral("COM 1"));
    QCOMPARE(back->device, device);
    QCOMPARE(back->codes, codes);
    QCOMPARE(back->alarms, alarms);
    QCOMPARE(back->lamps, lamps);
    QCOMPARE(back->wrongLetter, wrongLetter);
    // Written again, it is the same bytes.
    QCOMPARE(csvRow(*back), row);
}

void TrendDataTest::lineThatIsNoRowIsRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    const QByteArray row = csvRow(frameAt(3, now));
    // Splitting on commas works for this frame because none of its fields is quoted. The positions
    // used below count from 0: 1 is the time, 3 the device, 4 the first reading, 12 the first
    // code, 28 the first lamp.
    QList<QByteArray> fields = row.split(',');
    // Changes one field in a copy, so each line below is wrong in a single place and a refusal can
    // have no other cause.
    auto with = [&fields](int at, const QByteArray &value) {
        QList<QByteArray> changed = fields;
        changed[at] = value;
        return changed.join(',');
    };
    QTest::newRow("the header") << csvHeader();
    QTest::newRow("foreign text") << QByteArray("12;temperatura;19,5");
    QTest::newRow("empty") << QByteArray();
    // Frame 3 ends in "blue,", so dropping four bytes leaves "b": a lamp cut in the middle, and
    // the last field gone with its comma.
    QTest::newRow("cut short in a lamp") << row.left(row.size() - 4);
    // Twenty bytes are "3," and the time up to "12:00:0".
    QTest::newRow("cut short in the time") << row.left(20);
    QTest::newRow("one field more") << row + ",x";
    // Frame 3's first code is 21, which reads as 8.2. The number is well formed but contradicts
    // its code, so the parser has to check the two against each other.
    QTest::newRow("a reading that is not its code's") << with(4, "99.9");
    QTest::newRow("a code beyond a byte") << with(12, "256");
    // "021" has the right value but is not how csvRow writes it. Refusing it keeps the rule that a
    // row which parses is written back as the same bytes.
    QTest::newRow("a code with a leading zero") << with(12, "0" + fields[12]);
    QTest::newRow("a lamp of no known state") << with(28, "green");
    QTest::newRow("a time without milliseconds") << with(1, "2026-12-22T12:00:00Z");
    QTest::newRow("a time that is no date") << with(1, "2026-02-30T12:00:00.000Z");
    // The open quote takes in the commas after it, so the rest of the line belongs to the device
    // and the field never ends.
    QTest::newRow("a quote never closed") << with(3, "\"/dev/fake1");
    // A valid quoted field in general CSV, but this device has no character that needs quoting, so
    // writing it again would give different bytes.
    QTest::newRow("quotes csvRow would not write") << with(3, "\"/dev/fake1\"");
}

void TrendDataTest::lineThatIsNoRowIsRefused()
{
    QFETCH(QByteArray, line);
    QVERIFY(!parseCsvRow(line));
}

void TrendDataTest::ringKeepsTheNewestInOrder()
{
    // Twelve frames into five places push out frames 1 to 7, so the ring has wrapped more than
    // once and index 0 must still be the oldest frame kept.
    TrendRing ring(5);
    for (qint64 seq = 1; seq <= 12; ++seq)
        ring.append(frameAt(seq, now + seq * second));
    // Frames 8 to 12, oldest first, each as the record wrote it.
    // A row reads best on a line.
    // clang-format off
    const QByteArrayList rows{
        "8,2026-12-22T12:00:08.000Z,COM 1,/dev/fake1,22.0,34.1,46.3,58.4,70.6,82.7,94.9,6.7,56,87,118,149,180,211,242,17,111,110,120,111,110,120,111,110,red,off,blue,red,off,blue,red,off,",
        "9,2026-12-22T12:00:09.000Z,COM 1,/dev/fake1,24.7,36.9,49.0,61.2,73.3,85.5,97.6,9.4,63,94,125,156,187,218,249,24,110,120,111,110,120,111,110,120,off,blue,red,off,blue,red,off,blue,",
        "10,2026-12-22T12:00:10.000Z,COM 1,/dev/fake1,27.5,39.6,51.8,63.9,76.1,88.2,0.0,12.2,70,101,132,163,194,225,0,31,120,111,110,120,111,110,120,111,blue,red,off,blue,red,off,blue,red,q",
        "11,2026-12-22T12:00:11.000Z,COM 1,/dev/fake1,30.2,42.4,54.5,66.7,78.8,91.0,2.7,14.9,77,108,139,170,201,232,7,38,111,110,120,111,110,120,111,110,red,off,blue,red,off,blue,red,off,",
        "12,2026-12-22T12:00:12.000Z,COM 1,/dev/fake1,32.9,45.1,57.3,69.4,81.6,93.7,5.5,17.6,84,115,146,177,208,239,14,45,110,120,111,110,120,111,110,120,off,blue,red,off,blue,red,off,blue,",
    };
    // clang-format on
    QCOMPARE(ring.size(), 5);
    // Checks both ways out of the ring: at gives the stored entry, record rebuilds a whole
    // FrameRecord that must write the original row again.
    for (qsizetype i = 0; i < ring.size(); ++i) {
        QCOMPARE(ring.at(i).seq, 8 + i);
        QCOMPARE(csvRow(ring.record(i)), rows[i]);
    }
    // The frames kept are stamped 8 to 12 s after now. lowerBound gives the first index at or
    // after a time and upperBound the first after it, so for 10 s they give 2 and 3. A time before
    // the ring gives 0, one beyond it gives the size, which is not a valid index.
    QCOMPARE(ring.lowerBound(now + 10 * second), 2);
    QCOMPARE(ring.upperBound(now + 10 * second), 3);
    QCOMPARE(ring.lowerBound(now), 0);
    QCOMPARE(ring.upperBound(now + 99 * second), 5);
    // The number the panel shows, as a number.
    QCOMPARE(TrendRing::percent(128), 50.2f);
    // A code of 1 is expected as 0.0, although 1 / 255 is 0.39 %, so percent is not a bare
    // scaling: it has to follow the number shown.
    QCOMPARE(TrendRing::percent(1), 0.0f);
    QCOMPARE(TrendRing::percent(255), 100.0f);
}

void TrendDataTest::decimation_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("columns");
    QTest::addColumn<Samples>("expected");

    QTest::newRow("nothing") << Samples{} << qint64(0) << qint64(100) << 10 << Samples{};
    const Samples sparse{{5, 1}, {25, 2}, {45, 3}};
    QTest::newRow("fewer samples than columns: all kept")
        << sparse << qint64(0) << qint64(100) << 10 << sparse;
    // The highest value, 9 at time 1, comes before the lowest, 1 at time 2. Output goes by time,
    // not lowest first, or the drawn line would run backwards. First and last samples of the
    // column are not kept for their own sake.
    QTest::newRow("a column keeps its lowest and highest, in time order")
        << Samples{{0, 5}, {1, 9}, {2, 1}, {3, 7}, {4, 4}} << qint64(0) << qint64(10) << 1
        << Samples{{1, 9}, {2, 1}};
    QTest::newRow("the lowest before the highest")
        << Samples{{0, 5}, {1, 0}, {2, 3}, {3, 8}, {4, 4}} << qint64(0) << qint64(10) << 1
        << Samples{{1, 0}, {3, 8}};
    // Lowest and highest are the same sample here, and it must not be added twice.
    QTest::newRow("a flat column is one point, the first")
        << Samples{{0, 4}, {1, 4}, {2, 4}} << qint64(0) << qint64(10) << 1 << Samples{{0, 4}};
    // Columns are 5 wide: times 0 and 4 fall in the first, 5 and 9 in the second. A time on the
    // boundary belongs to the later column.
    QTest::newRow("each column on its own")
        << Samples{{0, 1}, {4, 3}, {5, 2}, {9, 0}} << qint64(0) << qint64(10) << 2
        << Samples{{0, 1}, {4, 3}, {5, 2}, {9, 0}};
    QTest::newRow("a column without samples adds nothing")
        << Samples{{0, 1}, {1, 2}, {30, 5}} << qint64(0) << qint64(40) << 4
        << Samples{{0, 1}, {1, 2}, {30, 5}};
    // The nearest sample on each side, -10 and 12, is kept whole and outside the column's
    // extremes: 9 at time 12 does not replace 2 as the highest. The samples further out, -50 and
    // 40, are dropped.
    QTest::newRow("the samples beside the range run the line to its edges")
        << Samples{{-50, 7}, {-10, 6}, {2, 1}, {3, 2}, {12, 9}, {40, 8}} << qint64(0) << qint64(10)
        << 1 << Samples{{-10, 6}, {2, 1}, {3, 2}, {12, 9}};
    // Time 10 divided by the width of 5 gives column 2, one past the last, so it has to be held to
    // column 1. There it is the lowest value beside the 5 at time 9.
    QTest::newRow("the range's end is in the last column")
        << Samples{{0, 1}, {9, 5}, {10, 3}} << qint64(0) << qint64(10) << 2
        << Samples{{0, 1}, {9, 5}, {10, 3}};
    // A width of 0 columns must return before anything is divided by it.
    QTest::newRow("no width, nothing") << sparse << qint64(0) << qint64(100) << 0 << Samples{};
}

void TrendDataTest::decimation()
{
    QFETCH(Samples, samples);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, columns);
    QFETCH(Samples, expected);
    QCOMPARE(decimated(samples, from, to, columns), points(expected));
}

// A day of samples in 700 columns: two points a column at most, the extremes of each column
// kept, and nothing from outside the range but its two neighbours.
void TrendDataTest::decimationBoundsPointsPerColumn()
{
    // 72 000 samples 1.2 s apart make 24 hours. The values run from 0.0 to 99.9 and jump about
    // from one sample to the next, so a column's extremes fall anywhere in it.
    Samples day;
    for (qint64 i = 0; i < 72000; ++i)
        day.append({i * 1200, double((i * 7919) % 1000) / 10.0});
    // The hour holds 3001 samples with both ends, about four to a column, so there is something to
    // thin out.
    const qint64 from = 3600 * second, to = 7200 * second;
    const int columns = 700;
    const QList<QPointF> thinned = decimated(day, from, to, columns);
    // Two points for each of 700 columns and the two neighbours make 1402 at most. The lower limit
    // on the next line rules out a thinning that keeps just one point a column.
    QVERIFY(thinned.size() <= 2 * columns + 2);
    QVERIFY(thinned.size() > columns);
    // The first and last are the neighbours outside the range.
    QVERIFY(thinned.first().x() < from && thinned.last().x() > to);
    // Every column's true extremes are in the thinned line.
    const double width = double(to - from) / columns;
    // Steps of 37 check 19 columns, 0 to 666, because each one scans the whole day. Samples are
    // put in columns by the rule the thinning must follow, the range's end included in the last
    // column.
    for (int c = 0; c < columns; c += 37) {
        // The starting values lie far outside the data, so a column with no point left in the
        // thinned line keeps 1e9 and fails the comparison.
        double low = 1e9, high = -1e9, thinLow = 1e9, thinHigh = -1e9;
        for (const auto &[t, v] : day)
            if (t >= from && t <= to && std::min(columns - 1, int((t - from) / width)) == c) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        for (const QPointF &p : thinned)
            if (p.x() >= from && p.x() <= to &&
                std::min(columns - 1, int((p.x() - from) / width)) == c) {
                thinLow = std::min(thinLow, p.y());
                thinHigh = std::max(thinHigh, p.y());
            }
        QCOMPARE(thinLow, low);
        QCOMPARE(thinHigh, high);
    }
}

void TrendDataTest::alarmBands_data()
{
    // 'n' lights the lamp, 'x' puts it out and any other code leaves it as it was. A band runs
    // from the frame that lights it to the frame that puts it out, in milliseconds: "xnnnxx" is
    // lit at index 1 and out at index 4, so 1000 to 4000.
    QTest::addColumn<QByteArray>("codes"); // one frame a second, from 0
    QTest::addColumn<bool>("lit");
    QTest::addColumn<QList<AlarmBand>>("expected");

    QTest::newRow("never in alarm") << QByteArray("xxxx") << false << QList<AlarmBand>{};
    QTest::newRow("from the n to the x")
        << QByteArray("xnnnxx") << false << QList<AlarmBand>{{1000, 4000}};
    QTest::newRow("other codes keep the lamp lit")
        << QByteArray("xnoooxo") << false << QList<AlarmBand>{{1000, 5000}};
    // An 'o' before any 'n' starts nothing. The 'n' is the last frame, so the band starts and ends
    // there and has no length, but it is still reported.
    QTest::newRow("other codes keep it out")
        << QByteArray("ooxoon") << false << QList<AlarmBand>{{5000, 5000}};
    QTest::newRow("two alarms") << QByteArray("nxnnx") << false
                                << QList<AlarmBand>{{0, 1000}, {2000, 4000}};
    // With no 'x' to close it, the band ends at the last frame's time, 4000, not beyond the data.
    QTest::newRow("still in alarm at the last frame")
        << QByteArray("xxnno") << false << QList<AlarmBand>{{2000, 4000}};
    // The lamp state handed in opens the band at the first frame; the 'n' at index 2 finds it
    // already lit and must not start a second one.
    QTest::newRow("lit before the first frame")
        << QByteArray("oonx") << true << QList<AlarmBand>{{0, 3000}};
}

void TrendDataTest::alarmBands()
{
    QFETCH(QByteArray, codes);
    QFETCH(bool, lit);
    QFETCH(QList<AlarmBand>, expected);
    // The leading :: is needed: inside this class the plain name means the test method, which
    // hides the free function.
    const QList<AlarmBand> bands = ::alarmBands(
        codes.size(), [](qsizetype i) { return qint64(i) * second; },
        [&codes](qsizetype i) { return int(codes[i]); }, lit);
    QCOMPARE(bands, expected);
}

// A record of two runs (the second started with a header of its own, as a file joined from two
// would have it), a line of foreign text, and a last row cut short: every row of ours is read,
// the three others skipped and counted.
void TrendDataTest::tailOfTwoRunsSkipsWhatItCannotRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray file = csvHeader() + "\r\n";
    QList<QByteArray> expected;
    // The time runs on through both runs while seq starts again at 1, so rows can be told apart by
    // time but not by seq alone.
    qint64 t = now - 3600 * second;
    // The row is appended to the expected list and the same bytes are then added to the file, so
    // the two cannot drift apart.
    for (qint64 seq = 1; seq <= 40; ++seq, t += 1200)
        file += (expected << rowAt(seq, t)).last();
    file += csvHeader() + "\r\n";
    file += "una riga di un altro programma\r\n";
    for (qint64 seq = 1; seq <= 30; ++seq, t += 1200)
        file += (expected << rowAt(seq, t)).last();
    file += rowAt(31, t).left(60); // the crash's half row
    QVERIFY(writeFile(path, file));

    TrendRing ring;
    const RecordTail tail = loadRecordTail(path, now - trendHistoryMsecs, ring);
    QCOMPARE(tail.error, QString());
    // The three are the second header, the foreign line and the half row. The header at the start
    // of the file is not counted.
    QCOMPARE(tail.unreadable, 3);
    QCOMPARE(tail.rows, 70);
    QCOMPARE(ring.size(), 70);
    for (qsizetype i = 0; i < ring.size(); ++i)
        QCOMPARE(csvRow(ring.record(i)) + "\r\n", expected[i]);
}

// A record far longer than a day whose first part is garbage: only its last day is read, and
// the garbage is never looked at (no line of it is counted), read or not.
void TrendDataTest::tailStopsAtTheDayBefore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray garbage;
    // Enough garbage that reading the whole file would show plainly in bytesRead.
    while (garbage.size() < 8 * 1024 * 1024)
        garbage += "garbage beyond the day, not a row of ours \x01\x02\xff\r\n";
    QByteArray file = garbage;
    // Two days ago, then the last hour.
    qint64 seq = 1;
    // These 2000 rows span 40 minutes from twice the history back, so all of them are older than
    // the limit. They are valid rows, and reaching them is what tells the loader to stop before
    // the garbage.
    for (int i = 0; i < 2000; ++i)
        file += rowAt(seq++, now - 2 * trendHistoryMsecs + i * 1200);
    QByteArray lastHour;
    for (int i = 0; i < 3000; ++i)
        lastHour += rowAt(seq++, now - 3600 * second + i * 1200);
    file += lastHour;
    QVERIFY(writeFile(path, file));

    TrendRing ring;
    const RecordTail tail = loadRecordTail(path, now - trendHistoryMsecs, ring);
    // Garbage that had been parsed would be counted here, so 0 shows the loader stopped short of
    // it. Rows that are merely too old do not count as unreadable.
    QCOMPARE(tail.unreadable, 0);
    QCOMPARE(tail.rows, 3000);
    QCOMPARE(ring.at(0).seq, 2001);
    // The last hour and at most one block more, of a file of more than 8 MB.
    QVERIFY2(tail.bytesRead <= lastHour.size() + recordTailBlock,
             qPrintable(QString::number(tail.bytesRead)));
    // Fewer bytes than the last hour holds would mean the count is wrong, since all its rows were
    // loaded.
    QVERIFY(tail.bytesRead >= lastHour.size());
}

// More than the ring holds within the day: the newest, oldest first.
void TrendDataTest::tailOfAFullDayFillsTheRing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray file = csvHeader() + "\r\n";
    // Rows are one second apart and the last is stamped now, so all 500 are within the limit and
    // the ring's size alone decides what stays.
    for (qint64 seq = 1; seq <= 500; ++seq)
        file += rowAt(seq, now - 500 * second + seq * second);
    QVERIFY(writeFile(path, file));
    TrendRing ring(100);
    const RecordTail tail = loadRecordTail(path, now - trendHistoryMsecs, ring);
    // Counts the rows kept in the ring, not the 500 that would qualify.
    QCOMPARE(tail.rows, 100);
    QCOMPARE(tail.unreadable, 0);
    QCOMPARE(ring.at(0).seq, 401);
    QCOMPARE(ring.at(99).seq, 500);
}

void TrendDataTest::lineTooLongForARowIsCountedOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray file = csvHeader() + "\r\n" + rowAt(1, now - 10 * second);
    // Three blocks without a line end: wherever the block boundaries fall, at least one block lies
    // wholly inside the line. It must count as one unreadable line, not one per block, and row 1
    // before it must still be reached.
    file += QByteArray(3 * recordTailBlock, 'z') + "\r\n";
    file += rowAt(2, now - 5 * second) + rowAt(3, now - 4 * second);
    QVERIFY(writeFile(path, file));
    TrendRing ring;
    const RecordTail tail = loadRecordTail(path, now - trendHistoryMsecs, ring);
    QCOMPARE(tail.unreadable, 1);
    QCOMPARE(tail.rows, 3);
    QCOMPARE(ring.at(0).seq, 1);
}

void TrendDataTest::missingFileHoldsNothing()
{
    QTemporaryDir dir;
    TrendRing ring;
    // The ring starts with a frame so that the load is seen to empty it. A missing file is not an
    // error: the text stays empty and so does the ring.
    ring.append(frameAt(1, now));
    const RecordTail tail =
        loadRecordTail(dir.filePath(QStringLiteral("none.csv")), now - trendHistoryMsecs, ring);
    QCOMPARE(tail.error, QString());
    QCOMPARE(tail.rows, 0);
    QVERIFY(ring.isEmpty());
}

void TrendDataTest::backgroundLoadIsTheSynchronousOne_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<qsizetype>("unreadable");
    QTest::addColumn<qint64>("firstSeq");
    QTest::addColumn<qint64>("lastSeq");
    const QByteArray header = csvHeader() + "\r\n";

    QTest::newRow("no file") << false << QByteArray() << QList<QByteArray>{} << qsizetype(0)
                             << qint64(0) << qint64(0);
    QTest::newRow("header alone") << true << header << QList<QByteArray>{} << qsizetype(0)
                                  << qint64(0) << qint64(0);
    {
        // A day at the line's pace and more, ending now: the ring keeps its newest 72 000.
        QByteArray file = header;
        QList<QByteArray> expected;
        // 72 500 rows at 1.2 s cover 24 h 10 min. Row 501 is 71 999 steps, or 86 398.8 s, before
        // now, so it is just within 24 hours and is the oldest one expected.
        for (qint64 seq = 1; seq <= 72'500; ++seq) {
            const QByteArray row = rowAt(seq, now - (72'500 - seq) * 1200);
            file += row;
            if (seq > 500)
                expected << row;
        }
        QTest::newRow("a day, more than the ring holds")
            << true << file << expected << qsizetype(0) << qint64(501) << qint64(72'500);
    }
    {
        QByteArray file = header;
        // Well-formed rows, but older than the limit: they are left out without being counted as
        // unreadable.
        for (qint64 seq = 1; seq <= 100; ++seq)
            file += rowAt(seq, now - 2 * trendHistoryMsecs + seq * 1200);
        QList<QByteArray> expected;
        for (qint64 seq = 101; seq <= 150; ++seq)
            file += (expected << rowAt(seq, now - 3600 * second + seq * 1200)).last();
        QTest::newRow("rows older than the day")
            << true << file << expected << qsizetype(0) << qint64(101) << qint64(150);
    }
    {
        QByteArray file = header;
        QList<QByteArray> expected;
        for (qint64 seq = 1; seq <= 10; ++seq)
            file += (expected << rowAt(seq, now - 600 * second + seq * 1200)).last();
        // The foreign line and the repeated header are two of the three unreadable lines; the row
        // cut to 50 bytes at the end is the third.
        file += "una riga di un altro programma\r\n" + header;
        for (qint64 seq = 1; seq <= 10; ++seq)
            file += (expected << rowAt(seq, now - 300 * second + seq * 1200)).last();
        file += rowAt(11, now).left(50);
        QTest::newRow("unreadable lines counted")
            << true << file << expected << qsizetype(3) << qint64(1) << qint64(10);
    }
    {
        // Texts that change from row to row, some quoted: each row keeps its own.
        QByteArray file = header;
        QList<QByteArray> expected;
        for (qint64 seq = 1; seq <= 30; ++seq) {
            FrameRecord frame = frameAt(seq, now - 100 * second + seq * 1200);
            // Device, port and letter change every 3rd, 4th and 5th row, so they change at
            // different rows and sometimes together, as at 12, 15 and 20. A text carried over from
            // a neighbouring row would show up.
            frame.device = seq % 3 == 0 ? QStringLiteral("/dev/tty,\"usb\"") : frame.device;
            frame.port = seq % 4 == 0 ? QStringLiteral("COM 2") : frame.port;
            frame.wrongLetter = seq % 5 == 0 ? QStringLiteral("\"") : frame.wrongLetter;
            file += (expected << csvRow(frame) + "\r\n").last();
        }
        QTest::newRow("texts quoted and changing")
            << true << file << expected << qsizetype(0) << qint64(1) << qint64(30);
    }
}

// The ring a load behind the window leaves is the one the record's tail read on the spot
// gives, and the rows the record holds, counted alike.
void TrendDataTest::backgroundLoadIsTheSynchronousOne()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(qsizetype, unreadable);
    QFETCH(qint64, firstSeq);
    QFETCH(qint64, lastSeq);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    if (exists)
        QVERIFY(writeFile(path, content));

    TrendHistory history;
    // The spy has to exist before the load starts. Its wait looks for a signal that arrives while
    // it is waiting, and gives up after 20 s.
    QSignalSpy loaded(&history, &TrendHistory::loaded);
    QVERIFY(history.loadRecord(path, now - trendHistoryMsecs));
    QVERIFY(history.isLoading());
    QVERIFY(loaded.wait(20000));
    QVERIFY(!history.isLoading());
    const TrendRing &ring = history.ring();
    QCOMPARE(history.lastLoad().error, QString());
    QCOMPARE(history.lastLoad().unreadable, unreadable);
    QCOMPARE(history.unreadableRows(), unreadable);
    QCOMPARE(history.lastLoad().rows, qsizetype(expected.size()));
    QCOMPARE(ring.size(), qsizetype(expected.size()));
    // An empty ring has no first or last frame, so the zeros given for seq in those rows are never
    // compared.
    if (!expected.isEmpty()) {
        QCOMPARE(ring.at(0).seq, firstSeq);
        QCOMPARE(ring.at(ring.size() - 1).seq, lastSeq);
    }
    TrendRing onTheSpot;
    const RecordTail tail = loadRecordTail(path, now - trendHistoryMsecs, onTheSpot);
    QCOMPARE(tail.unreadable, unreadable);
    QCOMPARE(onTheSpot.size(), ring.size());
    for (qsizetype i = 0; i < ring.size(); ++i) {
        const QByteArray row = csvRow(ring.record(i)) + "\r\n";
        // Both rings are compared with the written row, and the message is put together only for a
        // row that differs, not for each of up to 72 000.
        if (row != expected[i] || csvRow(onTheSpot.record(i)) + "\r\n" != row)
            QFAIL(qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(QString::fromUtf8(row))));
    }
}

void TrendDataTest::framesPutDuringTheLoadFollowTheRecord_data()
{
    // The record holds r1 to r8, 10 s apart from 0 s; "n<seq>@<s>" is a frame of this run
    // (COM 2) decoded at that second while the record is read, "r<seq>" the record's own row
    // decoded again (the record took it before it was read).
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<int>("recordRows");
    QTest::addColumn<QStringList>("decoded");
    QTest::addColumn<QStringList>("expected");
    const QStringList record{"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
    QTest::newRow("after the record")
        << qsizetype(100) << 8 << QStringList{"n1@80", "n2@90"} << record + QStringList{"n1", "n2"};
    // r8 reaches the ring both from the file and from put, and must appear once.
    QTest::newRow("the record's last row decoded too")
        << qsizetype(100) << 8 << QStringList{"r8", "n1@80"} << record + QStringList{"n1"};
    // Record rows stand at 0, 10 and so on to 70 s. n1 at 55 s goes between r6 at 50 and r7 at 60,
    // and n2 at 75 s after r8, so the two sets are merged by time, not joined end to end.
    QTest::newRow("stamped among the record's rows")
        << qsizetype(100) << 8 << QStringList{"n1@55", "n2@75"}
        << QStringList{"r1", "r2", "r3", "r4", "r5", "r6", "n1", "r7", "r8", "n2"};
    // Eight record rows and five new frames make 13 for 10 places, so the oldest three, r1 to r3,
    // give way.
    QTest::newRow("more than the ring holds")
        << qsizetype(10) << 8 << QStringList{"n1@80", "n2@90", "n3@100", "n4@110", "n5@120"}
        << QStringList{"r4", "r5", "r6", "r7", "r8", "n1", "n2", "n3", "n4", "n5"};
    QTest::newRow("an empty record")
        << qsizetype(100) << 0 << QStringList{"n1@80", "n2@90"} << QStringList{"n1", "n2"};
}

// Frames decoded while the record is read (held at its start until they are in) come after
// its rows in time order, none lost, none twice.
void TrendDataTest::framesPutDuringTheLoadFollowTheRecord()
{
    QFETCH(qsizetype, capacity);
    QFETCH(int, recordRows);
    QFETCH(QStringList, decoded);
    QFETCH(QStringList, expected);
    const qint64 start = now - 3600 * second;
    // r1 is at 0 s, hence seq - 1. Used for the file and for frames decoded again, so a repeated
    // row is the same frame in both.
    auto recordRow = [start](qint64 seq) { return frameAt(seq, start + (seq - 1) * 10 * second); };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QByteArray file = csvHeader() + "\r\n";
    for (qint64 seq = 1; seq <= recordRows; ++seq)
        file += csvRow(recordRow(seq)) + "\r\n";
    QVERIFY(writeFile(path, file));

    // The loading thread releases reached when it gets to the gate, then waits on open until the
    // test lets it go on.
    QSemaphore reached, open;
    TrendHistory::setLoadGate([&] {
        reached.release();
        open.acquire();
    });
    // The gate is set on the class, not on one history, and holds references to this function's
    // semaphores, so it must be cleared before they go.
    const auto ungated = qScopeGuard([&] {
        open.release();
        TrendHistory::setLoadGate({});
    });
    TrendHistory history(capacity);
    QSignalSpy loaded(&history, &TrendHistory::loaded);
    QVERIFY(history.loadRecord(path, now - trendHistoryMsecs));
    // From here the load is known to be held at the gate, so the frames put below arrive before
    // any row is read, whatever the threads' timing.
    QVERIFY(reached.tryAcquire(1, 10000));
    for (const QString &frame : decoded) {
        if (frame.startsWith(u'r')) {
            history.put(recordRow(frame.mid(1).toLongLong()));
            continue;
        }
        const QStringList parts = frame.mid(1).split(u'@');
        // "n1@55" becomes frame 1 stamped 55 s after the start. Both runs number from 1, so the
        // port set on the next line is what tells them apart later.
        FrameRecord live = frameAt(parts[0].toLongLong(), start + parts[1].toLongLong() * second);
        live.port = QStringLiteral("COM 2");
        history.put(live);
    }
    // Until the record is in, the ring holds what was decoded.
    QVERIFY(history.isLoading());
    QCOMPARE(history.ring().size(), qsizetype(decoded.size()));
    open.release();
    // The signal cannot have come earlier, as the load was held until the line above.
    QVERIFY(loaded.wait(10000));

    QStringList got;
    for (qsizetype i = 0; i < history.ring().size(); ++i) {
        const FrameRecord frame = history.ring().record(i);
        got << (frame.port == u"COM 2" ? u'n' : u'r') + QString::number(frame.seq);
    }
    QCOMPARE(got, expected);
    for (qsizetype i = 1; i < history.ring().size(); ++i)
        QVERIFY(history.ring().msecsAt(i - 1) <= history.ring().msecsAt(i));
    // A frame decoded after the load goes on at the end.
    history.put(frameAt(99, start + 200 * second));
    // 200 s is later than anything put before. The size is read after the put, since a full ring
    // drops its oldest frame and keeps its size.
    QCOMPARE(history.ring().at(history.ring().size() - 1).seq, 99);
}

// Runs with a QCoreApplication and no display; the event loop it gives is what the waits for
// loaded depend on. The moc file is included below because the class with Q_OBJECT is declared in
// this source file.
QTEST_GUILESS_MAIN(TrendDataTest)
#include "tst_trend_data.moc"
