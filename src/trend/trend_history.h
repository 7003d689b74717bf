#pragma once

#include "outlets/frame_outlet.h"
#include "trend/record_tail.h"
#include "trend/trend_ring.h"

#include <QObject>

#include <functional>
#include <memory>

class QThread;

// The trend's outlet: every decode goes into the ring, at O(1), whether or not the window is
// open; the window listens to `appended` only while it shows.
//
// The record's last day comes in behind the windows: loadRecord() reads it on a thread of its
// own into a ring of its own, which the history takes over on its own thread when it is done;
// the frames put meanwhile follow the record's rows, in time order, none lost and none twice
// (a frame the record got before it was read is in both).
class TrendHistory final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    explicit TrendHistory(qsizetype capacity = trendCapacity, QObject *parent = nullptr);
    // Waits for a load under way: it reads at most a day of rows.
    ~TrendHistory() override;

    void put(const FrameRecord &record) override;

    [[nodiscard]] const TrendRing &ring() const { return ring_; }
    TrendRing &ring() { return ring_; }

    // Lines of the record that could not be read back when the ring was filled from it.
    [[nodiscard]] qsizetype unreadableRows() const { return unreadableRows_; }
    void setUnreadableRows(qsizetype rows) { unreadableRows_ = rows; }

    // Starts filling the ring from the record at `path`, its rows from `sinceMsecs` on, as
    // loadRecordTail() reads them, and returns at once; `loaded` tells the end. A load asked
    // for while one is under way is refused (false).
    bool loadRecord(const QString &path, qint64 sinceMsecs);
    [[nodiscard]] bool isLoading() const { return bool(loader_); }
    // What the last load brought (its rows, the lines it could not read, its error).
    [[nodiscard]] const RecordTail &lastLoad() const { return lastLoad_; }

    // Run on the loading thread before the file is opened, for every load of the process:
    // tests hold a load there to look at the program while it is under way.
    static void setLoadGate(std::function<void()> gate);

signals:
    void appended();
    // The ring holds the record's rows now, and the frames put while they were read.
    void loaded();

private:
    struct Load;
    void takeLoad();

    TrendRing ring_;
    qsizetype unreadableRows_ = 0;
    RecordTail lastLoad_;
    std::unique_ptr<Load> load_;
    std::unique_ptr<QThread> loader_;
};
