#include "acquisition/frame_decoder.h"

#include "acquisition/channel_labels.h"
#include "acquisition/lamp_rule.h"

#include <cmath>

namespace {

// Offsets from the marker, in the order the fields and lamps are numbered.
constexpr std::array<int, 8> readingOffsets{31, 3, 7, 11, 15, 19, 23, 27}; // Text1 ... Text8
constexpr std::array<int, 8> alarmOffsets{30, 26, 22, 18, 14, 10, 6, 2};   // Shape3 ... Shape10
constexpr int blinkPeriod = 30;

} // namespace

int characterCode(QChar c)
{
    return c.unicode() <= 0xFF ? c.unicode() : '?';
}

QString formatReading(int code, const QLocale &locale)
{
    // The digits are ASCII in every locale, as the panel has always shown them.
    return formatDecimal(readingPercent(code), 1, locale);
}

DecodeResult decodeFrame(const QString &receiveText, int blinkPhase, const QLocale &locale)
{
    DecodeResult result;
    const qsizetype markerIndex = receiveText.indexOf(QChar(frameMarker));
    // No marker, or the newest one with too few characters behind it yet: nothing to decode.
    if (markerIndex < 0 || markerIndex + frameSpan >= receiveText.size())
        return result;
    // Offset k from the marker is at index markerIndex + k.
    auto at = [&](int offset) { return receiveText.at(markerIndex + offset); };

    DecodedFrame &frame = result.frame;
    // Each check overwrites the field, so only the last one (letter "a") stays visible.
    for (int k = 0; k < 8; ++k) {
        const QChar taken = at(1 + 4 * k);
        const QChar expected(static_cast<char16_t>(u'h' - k));
        frame.controlCharacter = taken == expected ? QString() : QString(taken);
    }
    for (int field = 0; field < 8; ++field) {
        frame.readingCodes[field] = characterCode(at(readingOffsets[field]));
        frame.readings[field] = formatReading(frame.readingCodes[field], locale);
    }

    frame.blinkPhase = (blinkPhase + 1) % blinkPeriod;
    const bool even = frame.blinkPhase % 2 == 0;
    for (int lamp = 0; lamp < 8; ++lamp) {
        frame.alarmCodes[lamp] = characterCode(at(alarmOffsets[lamp]));
        const int code = frame.alarmCodes[lamp];
        if (!codeMovesLamp(code))
            frame.lamps[lamp] = LampAction::Keep;
        else if (lampLitAfter(false, code))
            frame.lamps[lamp] = even ? LampAction::ShowBack : LampAction::ShowFill;
        else
            frame.lamps[lamp] = LampAction::Off;
    }
    result.kind = DecodeResult::Kind::Decoded;
    return result;
}
