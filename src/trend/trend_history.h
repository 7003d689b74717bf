#pragma once

#include "outlets/frame_outlet.h"
#include "trend/trend_ring.h"

#include <QObject>

// The trend's outlet: every decode goes into the ring, at O(1), whether or not the window is
// open; the window listens to `appended` only while it shows.
class TrendHistory final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    explicit TrendHistory(qsizetype capacity = trendCapacity, QObject *parent = nullptr);

    void put(const FrameRecord &record) override;

    [[nodiscard]] const TrendRing &ring() const { return ring_; }
    TrendRing &ring() { return ring_; }

    // Lines of the record that could not be read back when the ring was filled from it.
    [[nodiscard]] qsizetype unreadableRows() const { return unreadableRows_; }
    void setUnreadableRows(qsizetype rows) { unreadableRows_ = rows; }

signals:
    void appended();

private:
    TrendRing ring_;
    qsizetype unreadableRows_ = 0;
};
