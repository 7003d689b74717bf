#pragma once

#include <QString>

#include <optional>

// Line settings written as "baud,parity,data bits,stop bits", e.g. "300,N,8,1".
struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    qint32 baudRate = 300;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// The settings a text stands for, or nothing when it does not parse. Parity is one of
// N, E, O, M, S (either case), data bits 5 to 8, stop bits 1, 1.5 or 2.
std::optional<LineSettings> parseLineSettings(const QString &text);
