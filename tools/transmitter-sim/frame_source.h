#pragma once

#include "acquisition/frame_encoder.h"

#include <optional>
#include <vector>

// The frames the simulated transmitter sends, one after the other.
class FrameSource {
public:
    // Fixed readings for data fields 1 to 8, or none for a slowly moving pattern.
    std::optional<std::array<quint8, 8>> fixedReadings;
    std::array<quint8, 8> alarmCodes{'n', 'x', 'n', 'o', 'n', 'x', 'n', 'n'};
    // Where not empty, the alarm codes of frame after frame in turn, in place of alarmCodes:
    // a lamp that chatters.
    std::vector<std::array<quint8, 8>> alarmCycle;
    // Sent in place of the check letter "a", the one the receiver shows when wrong.
    std::optional<char> wrongLetter;

    // The frame with this sequence number.
    QByteArray frame(long long number) const;

    // The moving pattern's reading for a data field (1 to 8) in a frame. It never makes the
    // marker "A" (65), which would shift the receiver's view of the frame.
    static quint8 movingReading(long long frame, int field);
};
