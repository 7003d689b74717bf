#pragma once

#include "acquisition/channel_labels.h"

// A plant's words for its readings and alarms, with a scale of each kind: an offset range
// (-20 to 300 °C, 4 to 20 bar), a reversed one (100 to 0 cm), spans that want 0, 1 and 2
// decimals, a reading with no unit, a percent reading renamed, names with non-ASCII letters,
// and readings 2 and 3 and most alarms left as a plain receiver has them.
inline ChannelLabels plantLabels()
{
    ChannelLabels labels = ChannelLabels::defaults();
    labels.readings[0] = {QStringLiteral("Temperatura forno"), QStringLiteral("°C"), -20, 300};
    labels.readings[3] = {QStringLiteral("Umidità relativa"), QStringLiteral("%"), 0, 100};
    labels.readings[4] = {QStringLiteral("Pressione"), QStringLiteral("bar"), 4, 20};
    labels.readings[5] = {QStringLiteral("Giri motore"), QString(), 0, 3000};
    labels.readings[6] = {QStringLiteral("Portata"), QStringLiteral("l/h"), 0, 1000};
    labels.readings[7] = {QStringLiteral("Livello vasca"), QStringLiteral("cm"), 100, 0};
    labels.alarms[0] = QStringLiteral("Porta forno aperta");
    labels.alarms[4] = QStringLiteral("Pressione già bassa");
    return labels;
}
