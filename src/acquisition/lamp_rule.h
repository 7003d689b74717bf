#pragma once

// How an alarm code moves a lamp, for everyone who must say whether a lamp is in alarm: the
// panel's lamps, the frame's alarm_active, the alarm notices and the trend's bands. Qt-free.

// The codes the transmitter sends for an alarm: "n" lights the lamp (it blinks), "x" puts it
// out. Any other code leaves the lamp as the last "n" or "x" left it.
inline constexpr int alarmOnCode = 'n';
inline constexpr int alarmOffCode = 'x';

// Whether the lamp is in alarm after a frame with `code`, given whether it was before.
[[nodiscard]] constexpr bool lampLitAfter(bool litBefore, int code) noexcept
{
    if (code == alarmOnCode)
        return true;
    if (code == alarmOffCode)
        return false;
    return litBefore;
}

// Whether `code` changes the lamp at all ("n" or "x"); any other leaves it untouched.
[[nodiscard]] constexpr bool codeMovesLamp(int code) noexcept
{
    return code == alarmOnCode || code == alarmOffCode;
}
