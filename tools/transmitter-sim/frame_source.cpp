#include "frame_source.h"

#include "acquisition/frame_decoder.h"

#include <cmath>

quint8 FrameSource::movingReading(long long frame, int field)
{
    // Each field drifts through the whole range, an eighth of a turn ahead of the previous one,
    // one full swing about every two minutes at 300 bit/s.
    const double angle = 2.0 * M_PI * (static_cast<double>(frame) / 220.0 + field / 8.0);
    int code = static_cast<int>(std::lround(127.5 + 127.5 * std::sin(angle)));
    if (code == frameMarker)
        ++code;
    return static_cast<quint8>(code);
}

QByteArray FrameSource::frame(long long number) const
{
    FrameContent content;
    for (int field = 1; field <= 8; ++field)
        content.fieldCodes[field - 1] =
            fixedReadings ? (*fixedReadings)[field - 1] : movingReading(number, field);
    content.alarmCodes =
        alarmCycle.empty() ? alarmCodes : alarmCycle[size_t(number) % alarmCycle.size()];
    if (wrongLetter)
        content.checkLetters[0] = *wrongLetter;
    return encodeFrame(content);
}
