#pragma once

// Pure functions from a run of samples in time order to what the trend draws: a line thinned
// to the pixels it covers, and the intervals a lamp spends in alarm. Samples are reached by
// index through accessors, so that the ring's frames are read where they are and a test can
// give a plain list.

#include "acquisition/lamp_rule.h"

#include <QList>
#include <QPointF>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>

// An index standing for the sample it reaches, so that the standard algorithms search the
// samples through their accessors. (std::views::iota would do, but clang 14, which the
// static analysis runs on, cannot read libstdc++ 12's views.)
class SampleIndex {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = qsizetype;
    using difference_type = std::ptrdiff_t;
    using pointer = const qsizetype *;
    using reference = qsizetype;

    constexpr SampleIndex() = default;
    constexpr explicit SampleIndex(qsizetype i) : i_(i) {}
    constexpr qsizetype operator*() const { return i_; }
    constexpr SampleIndex &operator++() { return ++i_, *this; }
    constexpr SampleIndex operator++(int) { return SampleIndex(i_++); }
    constexpr SampleIndex &operator--() { return --i_, *this; }
    constexpr SampleIndex operator--(int) { return SampleIndex(i_--); }
    constexpr SampleIndex &operator+=(difference_type n) { return i_ += n, *this; }
    constexpr SampleIndex &operator-=(difference_type n) { return i_ -= n, *this; }
    constexpr friend SampleIndex operator+(SampleIndex a, difference_type n) { return a += n; }
    constexpr qsizetype operator[](difference_type n) const { return i_ + n; }
    constexpr friend difference_type operator-(SampleIndex a, SampleIndex b)
    {
        return difference_type(a.i_ - b.i_);
    }
    constexpr friend auto operator<=>(SampleIndex, SampleIndex) = default;

private:
    qsizetype i_ = 0;
};

// The first index in [0, count) whose time is not before `msecs` (`after`: is after `msecs`).
template <typename TimeAt>
[[nodiscard]] qsizetype firstAtOrAfter(qsizetype count, TimeAt timeAt, qint64 msecs,
                                       bool after = false)
{
    return *std::partition_point(SampleIndex(0), SampleIndex(count), [&](qsizetype i) {
        const qint64 t = timeAt(i);
        return t < msecs || (after && t == msecs);
    });
}

// The samples of [from, to] for a line `columns` pixels wide: of the samples that fall in each
// pixel column only the lowest and the highest are kept, in their time order (one where they
// are the same sample), so the line drawn reaches in every column exactly as far up and down
// as the full line would, with at most two points a column. The last sample before `from` and
// the first after `to` are kept as well, so that the line runs on to the edges of the plot.
// Points are (milliseconds, value), as a QDateTimeAxis takes them. Ties keep the earliest.
template <typename TimeAt, typename ValueAt>
[[nodiscard]] QList<QPointF> decimateMinMax(qsizetype count, TimeAt timeAt, ValueAt valueAt,
                                            qint64 from, qint64 to, int columns)
{
    QList<QPointF> points;
    if (count <= 0 || columns <= 0 || to <= from)
        return points;
    const qsizetype first = firstAtOrAfter(count, timeAt, from);
    const qsizetype end = firstAtOrAfter(count, timeAt, to, true);
    auto add = [&](qsizetype i) { points.append(QPointF(double(timeAt(i)), double(valueAt(i)))); };
    points.reserve(2 * columns + 2);
    if (first > 0)
        add(first - 1);
    const double perMsec = double(columns) / double(to - from);
    int column = -1;
    qsizetype low = -1, high = -1;
    auto flush = [&] {
        if (low < 0)
            return;
        add(std::min(low, high));
        if (low != high)
            add(std::max(low, high));
    };
    for (qsizetype i = first; i < end; ++i) {
        // `to` itself belongs to the last column.
        const int c = std::min(columns - 1, int(double(timeAt(i) - from) * perMsec));
        if (c != column) {
            flush();
            column = c;
            low = high = i;
            continue;
        }
        const auto value = valueAt(i);
        if (value < valueAt(low))
            low = i;
        if (value > valueAt(high))
            high = i;
    }
    flush();
    if (end < count)
        add(end);
    return points;
}

// An interval in which a lamp was in alarm, [from, to) in milliseconds.
struct AlarmBand {
    qint64 from = 0;
    qint64 to = 0;
    friend bool operator==(const AlarmBand &, const AlarmBand &) = default;
};

// The intervals in which a lamp is in alarm, as its lamp shows it: from a frame with the
// code "n" until the next frame with "x"; any other code leaves the lamp as it was
// (lampLitAfter). A band
// begins at the time of the frame that lit the lamp and ends at the time of the frame that put
// it out; one still lit at the last sample ends there. `lit` is the lamp before sample 0.
template <typename TimeAt, typename CodeAt>
[[nodiscard]] QList<AlarmBand> alarmBands(qsizetype count, TimeAt timeAt, CodeAt codeAt, bool lit)
{
    QList<AlarmBand> bands;
    qint64 onset = 0;
    if (lit && count > 0)
        onset = timeAt(0);
    for (qsizetype i = 0; i < count; ++i) {
        const bool now = lampLitAfter(lit, codeAt(i));
        if (now && !lit)
            onset = timeAt(i);
        else if (!now && lit)
            bands.append({onset, timeAt(i)});
        lit = now;
    }
    if (lit && count > 0)
        bands.append({onset, timeAt(count - 1)});
    return bands;
}
