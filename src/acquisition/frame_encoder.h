#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The transmitter's side of the frame: what the simulator sends and what tests feed the receiver.

struct FrameContent {
    // Reading codes as the data fields show them: index 0 is data field 1 (Text1).
    std::array<quint8, 8> fieldCodes{};
    // Alarm codes of groups 1 to 8, which drive alarm lamps 1 to 8.
    std::array<quint8, 8> alarmCodes{'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n'};
    // Check letters of groups 1 to 8; a correct frame has "a" ... "h".
    std::array<char, 8> checkLetters{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // The character of each group that the receiver does not read.
    char filler = '#';
};

// Bytes per frame on the line: eight groups of four and the marker.
inline constexpr int frameLength = 33;

// The group (1 to 8) whose reading lands in data field `field` (1 to 8). Group 1 feeds field 1;
// the others run against the field order: group 2 feeds field 8, group 8 feeds field 2.
[[nodiscard]] int groupOfField(int field);

// One frame in arrival order (oldest byte first), ending with the marker "A".
[[nodiscard]] QByteArray encodeFrame(const FrameContent &content);

// The receive text that a stream of bytes in arrival order becomes when every read returns one
// byte: newest first, one character per byte.
[[nodiscard]] QString receiveTextOf(const QByteArray &arrivalOrder);
