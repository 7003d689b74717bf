#pragma once

// The outlets layer: what leaves the program with every decoded frame. FrameRecord is the one
// value both outlets take; CsvRecord appends it to a file, MqttOutlet publishes it to a broker.
// Qt Core and the MQTT client library only: no widgets, no serial port.

#include "acquisition/channel_labels.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class LampState { Off, Blue, Red };

struct FrameRecord {
    // 1, 2, 3, ... counting successful decodes since the program started.
    qint64 seq = 0;
    QDateTime time; // UTC
    QString port;   // "COM 1"
    QString device; // the device path that was opened
    // The byte codes behind data fields 1 to 8, and the alarm codes of lamps 1 to 8.
    std::array<int, 8> codes{};
    std::array<int, 8> alarms{};
    // Lamps 1 to 8 as the decode left them.
    std::array<LampState, 8> lamps{};
    // The control-character field after the decode; empty when the letters were right.
    QString wrongLetter;
};

// What a data field shows for a code, with "." as decimal point whatever the locale ("50.2").
[[nodiscard]] QString readingNumber(int code);
[[nodiscard]] QString lampStateName(LampState state);
// "2026-12-22T16:15:25.123Z"
[[nodiscard]] QString recordTime(const QDateTime &time);

// One text as a field of the record's CSV: UTF-8, quoted as RFC 4180 asks where it holds a
// comma, a quote or a line end, and only then.
[[nodiscard]] QByteArray csvField(const QString &text);

// The CSV header line and one row, without the line end; fields quoted as RFC 4180 asks.
[[nodiscard]] QByteArray csvHeader();
[[nodiscard]] QByteArray csvRow(const FrameRecord &record);

// The record a row of csvRow() holds (without its line end), or nothing for a line that is not
// one exactly as csvRow() writes it: another header, foreign text, a row cut short. A row read
// back and written again is the same bytes. Codes are bytes (0 to 255), as the decoder reads
// them.
[[nodiscard]] std::optional<FrameRecord> parseCsvRow(QByteArrayView line);

// A row of csvRow() as parseCsvRow() reads it, without making strings of it: what reads many
// rows at once keeps its own compact form. The texts are views into the line, or, where a field
// was quoted, into this thread's own copy with the quotes undone, good until the next call.
struct CsvRowView {
    qint64 seq = 0;
    qint64 msecs = 0;                         // UTC, since the epoch
    QByteArrayView port, device, wrongLetter; // UTF-8
    std::array<quint8, 8> codes{};
    std::array<quint8, 8> alarms{};
    std::array<LampState, 8> lamps{};
};
// Whether `line` is a row parseCsvRow() takes; `row` is then that row.
[[nodiscard]] bool parseCsvRowView(QByteArrayView line, CsvRowView &row);

// Whether a lamp left so is in alarm: it blinks from an "n" on, goes out with an "x", and any
// other code keeps it as it was, lit or out, so its look says it.
[[nodiscard]] bool isInAlarm(LampState lamp);

// The record as one compact JSON object with the keys seq, time, port, device, readings,
// codes, alarms, lamps, wrong_letter, and, for consumers that know nothing of the codes,
// alarm_active (eight booleans: the lamp in alarm) and alarm_codes (the eight codes as one
// string of characters, "nxnxnxnx"); and, on the plant's words (`labels`), values (each reading
// on its scale, rounded as shown: scaledReadingRounded), names and units. readings stays the
// panel's percentage whatever the scale.
[[nodiscard]] QByteArray frameJson(const FrameRecord &record,
                                   const ChannelLabels &labels = ChannelLabels::defaults());
