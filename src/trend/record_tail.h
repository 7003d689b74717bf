#pragma once

#include "trend/trend_ring.h"

#include <QString>

// What reading the end of a record file brought.
struct RecordTail {
    qsizetype rows = 0;       // rows put into the ring
    qsizetype unreadable = 0; // lines that are no row of ours: foreign text, a header of
                              // another run, a row cut short
    qint64 bytesRead = 0;     // of the file, from its end
    QString error;            // in Italian, where the file could not be read; empty otherwise
};

// Fills `ring` (emptied first) with the record's rows from `sinceMsecs` on (UTC, since the
// epoch), at most as many as the ring holds, oldest first. The file is read from its end
// backwards, a block at a time, and reading stops at the first row older than that: a long
// record costs what its last day costs, however long it is. A line that is no row of ours is
// skipped and counted; the file's own header at its start is not counted. A missing file
// holds nothing.
[[nodiscard]] RecordTail loadRecordTail(const QString &path, qint64 sinceMsecs, TrendRing &ring);

// How much is read at a time.
inline constexpr qint64 recordTailBlock = qint64(256) * 1024;
