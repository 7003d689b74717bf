#pragma once

#include <QString>

#include <optional>

// Line settings: baud rate, parity, data bits and stop bits.
struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    qint32 baudRate = 300;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// The transmitter's line: 300 bit/s, no parity, 8 data bits, 1 stop bit.
inline constexpr LineSettings transmitterLine{};

// The settings written as "baud,parity,data bits,stop bits", e.g. "300,N,8,1".
[[nodiscard]] QString formatLineSettings(const LineSettings &settings);

// The settings a text such as "300,N,8,1" stands for, or nothing when it does not parse.
// Parity is one of N, E, O, M, S (either case), data bits 5 to 8, stop bits 1, 1.5 or 2.
[[nodiscard]] std::optional<LineSettings> parseLineSettings(const QString &text);
