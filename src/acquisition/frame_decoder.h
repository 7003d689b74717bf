#pragma once

// The acquisition layer: the frame decoder and the transmitter's encoder. Pure values in,
// values out: no widgets, no serial I/O, Qt Core only.

#include <QLocale>
#include <QString>

#include <array>

// What one decode of the receive text means for the panel. The decoder is pure: it reads the
// text and the run's blink phase and returns this value; the receive loop applies it.

// The change a decode makes to one alarm lamp.
enum class LampAction {
    Keep,     // any code other than "n" and "x": the lamp stays as it was
    ShowBack, // "n" at an even phase: fill transparent, back opaque (blue)
    ShowFill, // "n" at an odd phase: back transparent, fill solid (red)
    Off,      // "x": fill and back transparent, outline only
};

struct DecodedFrame {
    // Texts for data fields 1 to 8 (index 0 is Text1).
    std::array<QString, 8> readings;
    // The byte codes behind them, in the same order.
    std::array<int, 8> readingCodes{};
    // The alarm codes of lamps 1 to 8.
    std::array<int, 8> alarmCodes{};
    // Text for the control-character field: the wrong letter found at the last check, or empty.
    QString controlCharacter;
    // Actions for alarm lamps 1 to 8 (index 0 is Shape3).
    std::array<LampAction, 8> lamps{};
    // The run's blink phase after this decode.
    int blinkPhase = 0;
};

struct DecodeResult {
    enum class Kind {
        // No frame to decode: no "A" in the text, or the newest "A" has fewer than 31
        // characters behind it.
        NoMarker,
        Decoded,
    };
    Kind kind = Kind::NoMarker;
    DecodedFrame frame; // meaningful only when kind is Decoded
};

// The marker that ends every frame on the line.
inline constexpr char16_t frameMarker = u'A';
// Characters from the marker to the oldest character the decoder reads.
inline constexpr int frameSpan = 31;

// The code the decoder uses for a character: its byte value; a character typed into the
// received-data field that no byte could carry counts as "?".
[[nodiscard]] int characterCode(QChar c);

// A reading code as a percentage with one decimal ("##0.0"): ASCII digits, no group
// separator, and the locale's decimal separator. Code 1 stands for zero and shows as 0.0.
[[nodiscard]] QString formatReading(int code, const QLocale &locale);

// Decodes the receive text (newest character first) with the run's blink phase.
[[nodiscard]] DecodeResult decodeFrame(const QString &receiveText, int blinkPhase,
                                       const QLocale &locale);
