#pragma once

#include <QtGlobal>

// The line the transmitter talks on. The frame is always 8 data bits, no parity and 1 stop
// bit; the rate is a value of its own, so that a device that refuses it is told as refusing
// the settings.
struct LineSettings {
    qint32 baudRate = 300;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// The transmitter's line: 300 bit/s, no parity, 8 data bits, 1 stop bit.
inline constexpr LineSettings transmitterLine{};
