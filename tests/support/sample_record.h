#pragma once

#include "outlets/frame_record.h"

// The record of one decode of the sample frame (readings 0, 1, 2, 51, 128, 255, 10, 200) on
// the scripted link's COM 1, numbered `seq`, stamped now.
inline FrameRecord sampleRecord(qint64 seq)
{
    FrameRecord record;
    record.seq = seq;
    record.time = QDateTime::currentDateTimeUtc();
    record.port = QStringLiteral("COM 1");
    record.device = QStringLiteral("/dev/fake1");
    record.codes = {0, 1, 2, 51, 128, 255, 10, 200};
    return record;
}
