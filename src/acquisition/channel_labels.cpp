/*
 * Turns a reading's byte code into the figure and text the plant sees. readingPercent() makes the
 * code a percentage, scaledReading() maps that linearly onto the label's min to max, and
 * scaledDecimals() sets how finely the result is rounded and written. A label of exactly 0 to 100
 * skips the mapping and keeps one decimal. readingLabelFault() rejects labels with unusable limits
 * or control characters.
 */
#include "acquisition/channel_labels.h"

#include <algorithm>
#include <cmath>

ChannelLabels ChannelLabels::defaults()
{
    ChannelLabels labels;
    for (int i = 0; i < 8; ++i) {
        labels.readings[size_t(i)] = {defaultReadingName(i + 1), QStringLiteral("%"), 0.0, 100.0};
        labels.alarms[size_t(i)] = defaultAlarmName(i + 1);
    }
    return labels;
}

QString defaultReadingName(int number)
{
    return QStringLiteral("Dato %1").arg(number);
}

QString defaultAlarmName(int number)
{
    return QStringLiteral("Allarme %1").arg(number);
}

QString readingName(const ChannelLabels &labels, int number)
{
    const QString &name = labels.readings[size_t(number - 1)].name;
    return name.isEmpty() ? defaultReadingName(number) : name;
}

QString alarmName(const ChannelLabels &labels, int number)
{
    const QString &name = labels.alarms[size_t(number - 1)];
    return name.isEmpty() ? defaultAlarmName(number) : name;
}

QString nameWithUnit(const ReadingLabel &label)
{
    return label.unit.isEmpty() ? label.name
                                : QStringLiteral("%1 (%2)").arg(label.name, label.unit);
}

bool isPercentScale(const ReadingLabel &label)
{
    return label.min == 0.0 && label.max == 100.0;
}

QString formatDecimal(double value, int decimals, const QLocale &locale)
{
    // The C locale writes no group separator, so the first point found is the decimal one. With 0
    // decimals there is none and the text stays as it is.
    QString text = QLocale::c().toString(value, 'f', decimals);
    if (const qsizetype point = text.indexOf(u'.'); point >= 0)
        text.replace(point, 1, locale.decimalPoint());
    return text;
}

double readingPercent(int code)
{
    // As the panel has always computed it, in single precision, so that the percent scale
    // gives back exactly the panel's figures.
    float percent = static_cast<float>(code) * 100.0f / 255.0f;
    // Code 1 gives 0.392, and taking off 0.4 leaves about -0.008; the rounding test below turns
    // that into a plain zero.
    if (code == 1)
        percent -= 0.4f;
    if (std::round(percent * 10.0f) == 0.0f)
        percent = 0.0f;
    return static_cast<double>(percent);
}

double scaledReading(const ReadingLabel &label, int code)
{
    const double percent = readingPercent(code);
    if (isPercentScale(label))
        return percent;
    return label.min + (label.max - label.min) * percent / 100.0;
}

int scaledDecimals(const ReadingLabel &label)
{
    const double span = std::abs(label.max - label.min);
    // Written as a negation so that a NaN span is caught too. A zero or infinite span would send
    // an infinity into the conversion to int below.
    if (!(span > 0.0) || !std::isfinite(span))
        return 1;
    // A span of 50 gives log10(0.5) = -0.3, floored to -1, so 2 decimals; a span of 20000 gives 1
    // - 2 = -1, which the clamp lifts to 0.
    const int decimals = 1 - int(std::floor(std::log10(span / 100.0)));
    return std::clamp(decimals, 0, 9);
}

QString scaledReadingText(const ReadingLabel &label, int code, const QLocale &locale)
{
    if (isPercentScale(label))
        return formatDecimal(readingPercent(code), 1, locale);
    return formatDecimal(scaledReadingRounded(label, code), scaledDecimals(label), locale);
}

double scaledReadingRounded(const ReadingLabel &label, int code)
{
    // On the percent scale, the panel's figure to its one decimal, exactly as it reads.
    if (isPercentScale(label))
        return formatDecimal(readingPercent(code), 1, QLocale::c()).toDouble();
    const double factor = std::pow(10.0, scaledDecimals(label));
    // On 0 to 50, code 128 is 50.196 %, or 25.098; with a factor of 100 it becomes 25.1, which the
    // text shows as 25.10.
    const double value = std::round(scaledReading(label, code) * factor) / factor;
    // A value just below zero rounds to -0: written "-0.0" in a text, "-0" in JSON.
    return value == 0.0 ? 0.0 : value;
}

QString describedReading(const ReadingLabel &label, int code, const QLocale &locale)
{
    QString text = label.name + QStringLiteral(": ") + scaledReadingText(label, code, locale);
    if (!label.unit.isEmpty())
        text += u' ' + label.unit;
    return text;
}

bool hasControlCharacter(const QString &text)
{
    // The line and paragraph separators have Unicode categories of their own, so the control test
    // alone would miss them.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return true;
    return false;
}

QString readingLabelFault(const ReadingLabel &label, QString *field)
{
    auto fault = [field](const char *name, QString why) {
        if (field)
            *field = QLatin1StringView(name);
        return why;
    };
    if (hasControlCharacter(label.name))
        return fault("name", QStringLiteral("il nome ha un carattere di controllo"));
    if (hasControlCharacter(label.unit))
        return fault("unit", QStringLiteral("l'unità ha un carattere di controllo"));
    if (!std::isfinite(label.min))
        return fault("min", QStringLiteral("il valore dello 0 % non è un numero finito"));
    if (!std::isfinite(label.max))
        return fault("max", QStringLiteral("il valore del 100 % non è un numero finito"));
    // Compared after the finite checks, so two infinite limits are reported as not finite rather
    // than as equal.
    if (label.min == label.max)
        return fault("max", QStringLiteral("0 % e 100 % valgono entrambi %1")
                                .arg(QLocale::c().toString(label.min, 'g', 15)));
    return {};
}
