// Benchmarks of "Andamento". Each prints "name value reference unit" lines.
//   bench_trend load DIR      time to fill the ring from a record of 1 GB that ends in a day of
//                             rows at the line's pace (72 000, ending now) beside the day alone,
//                             both made in DIR
//   bench_trend memory        resident memory with the ring full (a day of frames) beside the
//                             same process with it empty, and with the window shown on 24 h
//   bench_trend paint         one step of the followed range on 1 h, the lines thinned anew
//                             and the chart painted, beside painting it unchanged
//   bench_trend record PATH   writes a record of the last 24 h, one frame every 1.2 s, ending
//                             now: the history the CPU benchmark's receiver starts with

#include "proc_status.h"
#include "sample_record.h"

#include "trend/record_tail.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_history.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr qint64 frameMsecs = 1200;

FrameRecord frameAt(qint64 seq, qint64 msecs)
{
    FrameRecord record = sampleRecord(seq);
    record.time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    for (int n = 0; n < 8; ++n) {
        record.codes[size_t(n)] = int((seq / 3 + n * 29) % 200 + 2);
        record.alarms[size_t(n)] = (seq / 50 + n) % 4 == 0 ? 'n' : 'x';
    }
    return record;
}

// Rows of frames one every 1.2 s, the last at `last`, until the text is `bytes` long or has
// `most` rows.
QByteArray rowsEndingAt(qint64 last, qint64 bytes, qint64 most = trendCapacity * 1000)
{
    std::vector<QByteArray> rows;
    qint64 size = 0;
    for (qint64 i = 0; size < bytes && i < most; ++i) {
        rows.push_back(csvRow(frameAt(1000000 - i, last - i * frameMsecs)) + "\r\n");
        size += rows.back().size();
    }
    QByteArray text;
    text.reserve(size);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        text += *it;
    return text;
}

bool writeRecord(const QString &path, const QByteArray &past, qint64 pastRepeats,
                 const QByteArray &recent)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool ok = file.write(csvHeader() + "\r\n") > 0;
    for (qint64 i = 0; ok && i < pastRepeats; ++i)
        ok = file.write(past) == past.size();
    return ok && file.write(recent) == recent.size();
}

double loadMilliseconds(const QString &path, qint64 since, qsizetype *rows)
{
    TrendRing ring;
    QElapsedTimer timer;
    timer.start();
    const RecordTail tail = loadRecordTail(path, since, ring);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *rows = tail.rows;
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int loadBench(const QString &dir)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 since = now - trendHistoryMsecs;
    const qint64 megabyte = 1024 * 1024;
    // A day at the line's pace ending now, 72 000 rows (about 11 MB), in both: alone, and after
    // a month-old past that makes the file a gigabyte.
    const QByteArray day = rowsEndingAt(now, std::numeric_limits<qint64>::max(), trendCapacity);
    const QByteArray past = rowsEndingAt(now - 30 * trendHistoryMsecs, megabyte);
    const qint64 pastRepeats = (1024 * megabyte - day.size()) / past.size();
    const QString alone = dir + QStringLiteral("/record-day.csv");
    const QString big = dir + QStringLiteral("/record-1GB.csv");
    if (!writeRecord(alone, past, 0, day) || !writeRecord(big, past, pastRepeats, day)) {
        std::fprintf(stderr, "cannot write the records in %s\n", qPrintable(dir));
        return 1;
    }
    std::vector<double> aloneRuns, bigRuns;
    qsizetype aloneRows = 0, bigRows = 0;
    // Alternately, so that whatever else the machine does falls on both.
    for (int run = 0; run < 7; ++run) {
        aloneRuns.push_back(loadMilliseconds(alone, since, &aloneRows));
        bigRuns.push_back(loadMilliseconds(big, since, &bigRows));
    }
    std::printf("trend_load_1GB %.1f %.1f ms\n", median(bigRuns), median(aloneRuns));
    std::printf("trend_load_rows %lld %lld rows\n", qlonglong(bigRows), qlonglong(aloneRows));
    QFile::remove(alone);
    QFile::remove(big);
    return 0;
}

int memoryBench()
{
    TrendHistory history;
    const long empty = statusKb("VmRSS:");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qint64 i = 0; i < trendCapacity; ++i)
        history.put(frameAt(i + 1, now - (trendCapacity - 1 - i) * frameMsecs));
    const long full = statusKb("VmRSS:");
    TrendWindow window(history);
    window.setSpan(24 * 3600);
    window.show();
    QCoreApplication::processEvents();
    window.refreshNow();
    QCoreApplication::processEvents();
    const long shown = statusKb("VmRSS:");
    std::printf("trend_memory_full_ring %ld %ld kB\n", full, empty);
    std::printf("trend_memory_growth %ld - kB\n", full - empty);
    std::printf("trend_memory_window_24h %ld %ld kB\n", shown, full);
    return 0;
}

// What one step of the followed range costs, shown on 1 h with a full ring: the lines thinned
// anew and the chart painted, beside painting it without a change.
int paintBench()
{
    TrendHistory history;
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qint64 i = 0; i < trendCapacity; ++i)
        history.put(frameAt(i + 1, now - (trendCapacity - 1 - i) * frameMsecs));
    TrendWindow window(history);
    window.resize(820, 520);
    window.show();
    QCoreApplication::processEvents();
    QWidget *viewport = window.chartView()->viewport();
    std::vector<double> step, still, thin;
    for (int i = 0; i < 40; ++i) {
        now += 5000; // past the next pixel column of 1 h
        QElapsedTimer timer;
        timer.start();
        history.put(frameAt(trendCapacity + i, now));
        window.refreshNow();
        thin.push_back(double(timer.nsecsElapsed()) / 1e6);
        viewport->repaint();
        step.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        viewport->repaint();
        still.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("trend_step %.2f %.2f ms\ntrend_thinning %.2f - ms\n", median(step), median(still),
                median(thin));
    return 0;
}

int recordBench(const QString &path)
{
    const qint64 day = trendHistoryMsecs / frameMsecs;
    const QByteArray rows =
        rowsEndingAt(QDateTime::currentMSecsSinceEpoch(), std::numeric_limits<qint64>::max(), day);
    return writeRecord(path, {}, 0, rows) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString what = args.value(1);
    if (what == u"load" && args.size() > 2)
        return loadBench(args.at(2));
    if (what == u"memory")
        return memoryBench();
    if (what == u"paint")
        return paintBench();
    if (what == u"record" && args.size() > 2)
        return recordBench(args.at(2));
    std::fprintf(stderr, "usage: bench_trend load DIR | memory | record PATH\n");
    return 2;
}
