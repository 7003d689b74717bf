/*
 * Keeps frames in a vector that grows to the capacity and is then overwritten in a circle, with
 * their texts held once in a side table. The append() overloads each build a TrendSample, swap its
 * texts for numbers through textNumber() and hand it to put(); record() goes the other way. head_
 * stays 0 until the vector is full, and truncate() and reverse() bring it back to 0, since at()
 * counts from it.
 */
#include "trend/trend_ring.h"

#include "trend/decimation.h"

#include <algorithm>

// At least one slot: with a capacity of 0, put() would write into an empty vector.
TrendRing::TrendRing(qsizetype capacity) : capacity_(std::max<qsizetype>(1, capacity)) {}

quint16 TrendRing::textNumber(const QString &text)
{
    if (const auto it = numbers_.constFind(text); it != numbers_.constEnd())
        return it.value();
    // A table full of distinct texts is no record of ours; the last number stands for them all.
    constexpr qsizetype most = 0xffff;
    if (texts_.size() >= most)
        return quint16(most - 1);
    const auto number = quint16(texts_.size());
    texts_.append(text);
    numbers_.insert(text, number);
    return number;
}

quint16 TrendRing::textNumber(QByteArrayView utf8, size_t field)
{
    LastText &last = lastTexts_[field];
    if (utf8 == QByteArrayView(last.bytes))
        return last.number;
    last.number = textNumber(QString::fromUtf8(utf8));
    last.bytes = utf8.toByteArray();
    return last.number;
}

void TrendRing::put(const TrendSample &sample)
{
    if (size() < capacity_) {
        samples_.push_back(sample);
        return;
    }
    // With capacity 3, a fourth frame lands in slot 0 and head_ becomes 1: at(0) is then the
    // second frame, and at(2) wraps from slot 3 to slot 0, the newest.
    samples_[size_t(head_)] = sample;
    if (++head_ == capacity_)
        head_ = 0;
}

void TrendRing::append(const CsvRowView &row)
{
    TrendSample sample;
    sample.msecs = row.msecs;
    sample.seq = row.seq;
    sample.codes = row.codes;
    sample.alarms = row.alarms;
    // A value must fit two bits or it would spill into the next lamp: 2 for n = 3 is stored as 2
    // << 6 = 128.
    for (size_t n = 0; n < 8; ++n)
        sample.lamps |= quint16(quint16(row.lamps[n]) << (2 * n));
    sample.port = textNumber(row.port, 0);
    sample.device = textNumber(row.device, 1);
    sample.wrongLetter = textNumber(row.wrongLetter, 2);
    put(sample);
}

void TrendRing::append(const TrendRing &other, qsizetype i)
{
    // The copy still carries numbers of `other`'s table, which may mean different texts here: each
    // is looked up there and numbered anew.
    TrendSample sample = other.at(i);
    sample.port = textNumber(other.texts_.value(sample.port));
    sample.device = textNumber(other.texts_.value(sample.device));
    sample.wrongLetter = textNumber(other.texts_.value(sample.wrongLetter));
    put(sample);
}

void TrendRing::truncate(qsizetype size)
{
    if (size >= this->size())
        return;
    // Slots are put in age order first, because resize() cuts from the vector's end and put()
    // appends there again.
    std::rotate(samples_.begin(), samples_.begin() + head_, samples_.end());
    head_ = 0;
    samples_.resize(size_t(std::max<qsizetype>(0, size)));
}

void TrendRing::reverse()
{
    std::rotate(samples_.begin(), samples_.begin() + head_, samples_.end());
    head_ = 0;
    std::reverse(samples_.begin(), samples_.end());
}

void TrendRing::append(const FrameRecord &record)
{
    TrendSample sample;
    sample.msecs = record.time.toMSecsSinceEpoch();
    sample.seq = record.seq;
    for (size_t n = 0; n < 8; ++n) {
        sample.codes[n] = quint8(record.codes[n]);
        sample.alarms[n] = quint8(record.alarms[n]);
        sample.lamps |= quint16(quint16(record.lamps[n]) << (2 * n));
    }
    sample.port = textNumber(record.port);
    sample.device = textNumber(record.device);
    sample.wrongLetter = textNumber(record.wrongLetter);
    put(sample);
}

void TrendRing::clear()
{
    // The table of texts stays, so the numbers cached in lastTexts_ still hold.
    samples_.clear();
    head_ = 0;
}

qsizetype TrendRing::lowerBound(qint64 msecs) const
{
    return firstAtOrAfter(
        size(), [this](qsizetype i) { return msecsAt(i); }, msecs);
}

qsizetype TrendRing::upperBound(qint64 msecs) const
{
    // With frames at 10, 20, 20 and 30, upperBound(20) is 3 and lowerBound(20) is 1.
    return firstAtOrAfter(
        size(), [this](qsizetype i) { return msecsAt(i); }, msecs, true);
}

FrameRecord TrendRing::record(qsizetype i) const
{
    const TrendSample &sample = at(i);
    FrameRecord record;
    record.seq = sample.seq;
    record.time = QDateTime::fromMSecsSinceEpoch(sample.msecs, Qt::UTC);
    record.port = texts_.value(sample.port);
    record.device = texts_.value(sample.device);
    for (int n = 0; n < 8; ++n) {
        record.codes[size_t(n)] = sample.codes[size_t(n)];
        record.alarms[size_t(n)] = sample.alarms[size_t(n)];
        record.lamps[size_t(n)] = sample.lamp(n);
    }
    record.wrongLetter = texts_.value(sample.wrongLetter);
    return record;
}

float TrendRing::percent(quint8 code)
{
    // Built once, on the first call; after that each point drawn costs a lookup, not a conversion.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> made{};
        for (int c = 0; c < 256; ++c)
            made[size_t(c)] = readingNumber(c).toFloat();
        return made;
    }();
    return table[code];
}
static_assert(sizeof(TrendSample) == 40, "a frame of the trend stays compact");
