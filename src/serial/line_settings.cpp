#include "serial/line_settings.h"

#include <QStringList>

QString formatLineSettings(const LineSettings &settings)
{
    QChar parity;
    switch (settings.parity) {
    case LineSettings::Parity::None:
        parity = u'N';
        break;
    case LineSettings::Parity::Even:
        parity = u'E';
        break;
    case LineSettings::Parity::Odd:
        parity = u'O';
        break;
    case LineSettings::Parity::Mark:
        parity = u'M';
        break;
    case LineSettings::Parity::Space:
        parity = u'S';
        break;
    }
    QString stop;
    switch (settings.stopBits) {
    case LineSettings::StopBits::One:
        stop = QStringLiteral("1");
        break;
    case LineSettings::StopBits::OneAndHalf:
        stop = QStringLiteral("1.5");
        break;
    case LineSettings::StopBits::Two:
        stop = QStringLiteral("2");
        break;
    }
    return QStringLiteral("%1,%2,%3,%4")
        .arg(settings.baudRate)
        .arg(parity)
        .arg(settings.dataBits)
        .arg(stop);
}

std::optional<LineSettings> parseLineSettings(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;

    LineSettings settings;
    bool ok = false;
    settings.baudRate = parts[0].trimmed().toInt(&ok);
    if (!ok || settings.baudRate <= 0)
        return std::nullopt;

    const QString parity = parts[1].trimmed().toUpper();
    if (parity == u"N")
        settings.parity = LineSettings::Parity::None;
    else if (parity == u"E")
        settings.parity = LineSettings::Parity::Even;
    else if (parity == u"O")
        settings.parity = LineSettings::Parity::Odd;
    else if (parity == u"M")
        settings.parity = LineSettings::Parity::Mark;
    else if (parity == u"S")
        settings.parity = LineSettings::Parity::Space;
    else
        return std::nullopt;

    settings.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || settings.dataBits < 5 || settings.dataBits > 8)
        return std::nullopt;

    const QString stop = parts[3].trimmed();
    if (stop == u"1")
        settings.stopBits = LineSettings::StopBits::One;
    else if (stop == u"1.5")
        settings.stopBits = LineSettings::StopBits::OneAndHalf;
    else if (stop == u"2")
        settings.stopBits = LineSettings::StopBits::Two;
    else
        return std::nullopt;
    return settings;
}
