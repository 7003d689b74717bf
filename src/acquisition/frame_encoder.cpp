/*
 * Builds a frame byte by byte from field and alarm codes, and turns a byte stream into the
 * newest-first text that decodeFrame() reads.
 */
#include "acquisition/frame_encoder.h"

#include "acquisition/frame_decoder.h"

#include <algorithm>

int groupOfField(int field)
{
    // The mapping is its own inverse: field 3 takes group 7, and field 7 takes group 3.
    return field == 1 ? 1 : 10 - field;
}

QByteArray encodeFrame(const FrameContent &content)
{
    std::array<quint8, 8> groupReadings{};
    for (int field = 1; field <= 8; ++field)
        groupReadings[groupOfField(field) - 1] = content.fieldCodes[field - 1];

    QByteArray frame;
    frame.reserve(frameLength);
    for (int group = 0; group < 8; ++group) {
        frame.append(content.filler);
        frame.append(static_cast<char>(groupReadings[group]));
        frame.append(static_cast<char>(content.alarmCodes[group]));
        frame.append(content.checkLetters[group]);
    }
    frame.append(static_cast<char>(frameMarker));
    return frame;
}

QString receiveTextOf(const QByteArray &arrivalOrder)
{
    // Latin-1 maps each byte to the character of the same value, so codes above 127 survive.
    QString text = QString::fromLatin1(arrivalOrder);
    std::reverse(text.begin(), text.end());
    return text;
}
