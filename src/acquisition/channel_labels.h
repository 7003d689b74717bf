#pragma once

// What the plant calls each reading and alarm: a name, a unit and the values that 0 % and
// 100 % stand for. The panel keeps its own fixed texts and its percentages; the trend, the
// notices, the broker's frames and the home-automation entities speak the plant's words.
// Pure values, Qt Core only.

#include <QLocale>
#include <QString>

#include <array>

struct ReadingLabel {
    QString name;
    QString unit;
    double min = 0.0;   // what 0 % stands for
    double max = 100.0; // what 100 % stands for
    friend bool operator==(const ReadingLabel &, const ReadingLabel &) = default;
};

struct ChannelLabels {
    std::array<ReadingLabel, 8> readings;
    std::array<QString, 8> alarms;

    // "Dato N" in "%" from 0 to 100, "Allarme N": the figures and words of a plain receiver.
    [[nodiscard]] static ChannelLabels defaults();

    friend bool operator==(const ChannelLabels &, const ChannelLabels &) = default;
};

// "Dato N" and "Allarme N", for N from 1 to 8.
[[nodiscard]] QString defaultReadingName(int number);
[[nodiscard]] QString defaultAlarmName(int number);

// The name of reading or alarm `number` (1 to 8) in `labels`: its plain one where none is given.
[[nodiscard]] QString readingName(const ChannelLabels &labels, int number);
[[nodiscard]] QString alarmName(const ChannelLabels &labels, int number);

// "Temperatura forno (°C)": the reading's name with its unit, alone where it has none.
[[nodiscard]] QString nameWithUnit(const ReadingLabel &label);

// Whether the reading is shown as the panel's percentage: 0 % is 0 and 100 % is 100.
[[nodiscard]] bool isPercentScale(const ReadingLabel &label);

// `value` with `decimals` decimals, ASCII digits in every locale and only the decimal separator
// the operator's (the C locale has no group separator): how every reading is written.
[[nodiscard]] QString formatDecimal(double value, int decimals, const QLocale &locale);

// The percentage a reading code stands for, as the panel shows it (code 1 stands for zero).
[[nodiscard]] double readingPercent(int code);

// The value a reading code stands for on the label's scale.
[[nodiscard]] double scaledReading(const ReadingLabel &label, int code);

// Decimals that show one code's step on the label's scale as the panel's one decimal shows it
// on 0 to 100 %: 1 for a span of 100 to 999, 2 for 10 to 99, 0 for 1000 and more.
[[nodiscard]] int scaledDecimals(const ReadingLabel &label);

// The scaled value with scaledDecimals(), ASCII digits and `locale`'s decimal separator; on the
// percent scale exactly the panel's text (formatReading()).
[[nodiscard]] QString scaledReadingText(const ReadingLabel &label, int code, const QLocale &locale);

// The scaled value rounded as scaledReadingText() shows it, for a number in JSON or a chart.
[[nodiscard]] double scaledReadingRounded(const ReadingLabel &label, int code);

// "Temperatura forno: 200,8 °C" (the unit after a space; "%" too, as the panel's labels).
[[nodiscard]] QString describedReading(const ReadingLabel &label, int code, const QLocale &locale);

// Why `label` cannot be used, in Italian ("0 % e 100 % valgono entrambi 5"), naming the field
// it is wrong in, or empty: a name or unit with a control character, a value not finite, the
// same value for 0 % and 100 %. `field` gets "name", "unit", "min" or "max".
[[nodiscard]] QString readingLabelFault(const ReadingLabel &label, QString *field = nullptr);

// Whether `text` has a control character (a name or unit would break a line or a legend).
[[nodiscard]] bool hasControlCharacter(const QString &text);
