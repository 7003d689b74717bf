// libFuzzer target for the frame decoder. The input is taken as UTF-16 code units so that the
// text holds every byte value 0 to 255 and also characters that only an operator typing into
// the received-data field could put there.

#include "acquisition/frame_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the blink phase and how the rest is read.
    const int phase = data[0] % 31;
    const bool wide = data[0] & 0x80;
    ++data;
    --size;

    QString text;
    if (wide) {
        for (size_t i = 0; i + 1 < size; i += 2)
            text.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
    } else {
        text =
            QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    }

    static const QLocale locale = QLocale::c();
    const DecodeResult result = decodeFrame(text, phase, locale);
    const qsizetype marker = text.indexOf(QChar(frameMarker));
    switch (result.kind) {
    case DecodeResult::Kind::NoMarker:
        // No marker, or the newest one without a whole frame behind it.
        if (marker >= 0 && marker + frameSpan < text.size())
            std::abort();
        break;
    case DecodeResult::Kind::Decoded:
        if (marker < 0 || marker + frameSpan >= text.size())
            std::abort();
        if (result.frame.blinkPhase < 0 || result.frame.blinkPhase >= 30)
            std::abort();
        if (result.frame.controlCharacter.size() > 1)
            std::abort();
        for (const QString &reading : result.frame.readings) {
            // "##0.0" of 0 ... 100: between "0.0" and "100.0", one decimal, no sign.
            if (reading.size() < 3 || reading.size() > 5 ||
                reading.at(reading.size() - 2) != u'.' || reading.startsWith(u'-'))
                std::abort();
        }
        break;
    }
    return 0;
}
