#include "trend/trend_history.h"

#include <QMutex>
#include <QThread>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

QMutex gateMutex;
std::function<void()> &loadGate()
{
    static std::function<void()> gate;
    return gate;
}

bool sameFrame(const TrendRing &a, qsizetype i, const TrendRing &b, qsizetype j)
{
    const TrendSample &x = a.at(i);
    const TrendSample &y = b.at(j);
    if (x.msecs != y.msecs || x.seq != y.seq || x.codes != y.codes || x.alarms != y.alarms ||
        x.lamps != y.lamps)
        return false;
    const FrameRecord r = a.record(i);
    const FrameRecord s = b.record(j);
    return r.port == s.port && r.device == s.device && r.wrongLetter == s.wrongLetter;
}

} // namespace

// What the loading thread fills; the history reads it once the thread has finished.
struct TrendHistory::Load {
    explicit Load(qsizetype capacity) : ring(capacity) {}
    TrendRing ring;
    RecordTail tail;
};

TrendHistory::TrendHistory(qsizetype capacity, QObject *parent) : QObject(parent), ring_(capacity)
{
}

TrendHistory::~TrendHistory()
{
    if (loader_)
        loader_->wait();
}

void TrendHistory::put(const FrameRecord &record)
{
    ring_.append(record);
    emit appended();
}

void TrendHistory::setLoadGate(std::function<void()> gate)
{
    const QMutexLocker lock(&gateMutex);
    loadGate() = std::move(gate);
}

bool TrendHistory::loadRecord(const QString &path, qint64 sinceMsecs)
{
    if (loader_)
        return false;
    load_ = std::make_unique<Load>(ring_.capacity());
    Load *load = load_.get();
    loader_.reset(QThread::create([load, path, sinceMsecs] {
        std::function<void()> gate;
        {
            const QMutexLocker lock(&gateMutex);
            gate = loadGate();
        }
        if (gate)
            gate();
        load->tail = loadRecordTail(path, sinceMsecs, load->ring);
    }));
    // Emitted on the loading thread, taken on this one.
    connect(loader_.get(), &QThread::finished, this, &TrendHistory::takeLoad, Qt::QueuedConnection);
    loader_->start();
    return true;
}

void TrendHistory::takeLoad()
{
    loader_->wait();
    loader_.reset();
    lastLoad_ = load_->tail;
    unreadableRows_ = load_->tail.unreadable;
    TrendRing live = std::move(ring_);
    ring_ = std::move(load_->ring);
    load_.reset();
    if (!live.isEmpty()) {
        // The record's rows from the first frame put on are merged with those frames by time;
        // a frame the record already had is taken once.
        const qsizetype from = ring_.lowerBound(live.msecsAt(0));
        TrendRing recorded(ring_.size() - from + 1);
        for (qsizetype i = from; i < ring_.size(); ++i)
            recorded.append(ring_, i);
        ring_.truncate(from);
        qsizetype r = 0;
        for (qsizetype l = 0; l < live.size(); ++l) {
            while (r < recorded.size() && recorded.msecsAt(r) <= live.msecsAt(l)) {
                if (recorded.msecsAt(r) == live.msecsAt(l) && sameFrame(recorded, r, live, l))
                    break;
                ring_.append(recorded, r++);
            }
            if (r < recorded.size() && sameFrame(recorded, r, live, l))
                ++r;
            ring_.append(live, l);
        }
        for (; r < recorded.size(); ++r)
            ring_.append(recorded, r);
    }
    live = TrendRing(1);
    // The file's blocks and the thread's arena are free again: the heap gives them back, so
    // that a full ring costs what its frames take.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    emit loaded();
}
