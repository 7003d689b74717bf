#pragma once

// The trend layer: the readings and alarms of the last day of frames, kept compactly, and the
// "Andamento" window that draws them. Above the outlets (it takes the same FrameRecord they
// get, and reads the CSV record back), below the application, which feeds it and opens it.

#include "outlets/frame_record.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

// How far back the trend reaches, and how many frames that is at most: a frame is 36
// characters and the line brings 30 a second, so one frame every 1.2 s.
inline constexpr qint64 trendHistoryMsecs = qint64(24) * 60 * 60 * 1000;
inline constexpr qsizetype trendCapacity = 72'000;
// The spans "Andamento" shows, in seconds: 10 min, 1 h, 8 h, 24 h.
inline constexpr std::array<int, 4> trendSpans{600, 3600, 8 * 3600, 24 * 3600};
inline constexpr int defaultTrendSpan = 3600;

// One frame as the trend keeps it: 40 bytes instead of a FrameRecord's three strings. The
// texts (port, device, wrong letter) are few and repeat, so each is a number into the ring's
// table of texts.
struct TrendSample {
    qint64 msecs = 0; // UTC, since the epoch
    qint64 seq = 0;
    std::array<quint8, 8> codes{};
    std::array<quint8, 8> alarms{};
    quint16 lamps = 0; // two bits a lamp, lamp 1 lowest: LampState's value
    quint16 port = 0;
    quint16 device = 0;
    quint16 wrongLetter = 0;

    [[nodiscard]] LampState lamp(int n) const { return LampState((lamps >> (2 * n)) & 3); }
};

// The newest `capacity` frames, oldest first; appending is O(1), and a full ring forgets its
// oldest frame for each new one. Frames are expected in time order (the order of the decodes
// and of the record's rows): the searches by time rely on it.
class TrendRing {
public:
    explicit TrendRing(qsizetype capacity = trendCapacity);

    void append(const FrameRecord &record);
    // A row of the record, its texts taken as the row has them, without a string per row for
    // the texts that repeat.
    void append(const CsvRowView &row);
    // Frame `i` of `other`, whose texts are numbered in its own table.
    void append(const TrendRing &other, qsizetype i);
    void clear();
    // Keeps the oldest `size` frames.
    void truncate(qsizetype size);
    // Turns the frames around: for a ring filled newest first, up to its capacity at most, as
    // the record is read from its end.
    void reverse();
    void reserve(qsizetype frames) { samples_.reserve(size_t(std::min(frames, capacity_))); }

    [[nodiscard]] qsizetype size() const { return qsizetype(samples_.size()); }
    [[nodiscard]] bool isEmpty() const { return samples_.empty(); }
    [[nodiscard]] qsizetype capacity() const { return capacity_; }
    // Frame `i`, 0 the oldest.
    [[nodiscard]] const TrendSample &at(qsizetype i) const
    {
        qsizetype slot = head_ + i;
        if (slot >= capacity_)
            slot -= capacity_;
        return samples_[size_t(slot)];
    }
    [[nodiscard]] qint64 msecsAt(qsizetype i) const { return at(i).msecs; }
    // The first frame at or after `msecs` (size() when none is).
    [[nodiscard]] qsizetype lowerBound(qint64 msecs) const;
    // The first frame after `msecs` (size() when none is).
    [[nodiscard]] qsizetype upperBound(qint64 msecs) const;

    // Frame `i` as the outlets had it: csvRow() of it is the record's row of that frame.
    [[nodiscard]] FrameRecord record(qsizetype i) const;

    // A reading as the panel shows it, as a number: the percentage with one decimal.
    [[nodiscard]] static float percent(quint8 code);

private:
    [[nodiscard]] quint16 textNumber(const QString &text);
    // The number of a row's text in one of its three text fields: the last text of that field
    // is kept as bytes, and a row that repeats it makes no string.
    [[nodiscard]] quint16 textNumber(QByteArrayView utf8, size_t field);
    void put(const TrendSample &sample);

    qsizetype capacity_;
    std::vector<TrendSample> samples_;
    qsizetype head_ = 0; // the oldest frame's slot, once the ring is full
    // Texts by number; number 0 is the empty text. Bounded by the texts that occur: two
    // ports, a few devices, the letters.
    QStringList texts_{QString()};
    QHash<QString, quint16> numbers_{{QString(), 0}};
    struct LastText {
        QByteArray bytes;
        quint16 number = 0;
    };
    std::array<LastText, 3> lastTexts_{}; // port, device, wrong letter: all empty, number 0
};
