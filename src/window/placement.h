#pragma once

#include <QRect>
#include <QSize>

// How a window is placed beside another one.
struct BesidePlacement {
    // Windows of the same size placed there before it: each moves it one window (its height
    // and the gap) further down the screen, and, under or over the other window, as far to
    // the right.
    int stacked = 0;
    // Where no side has room for the whole size: on, the window shrinks to the side with the
    // most room (and, with no room on any side, goes past the screen's edge on the right
    // rather than over the other window); off, it keeps its size, in the corner of the screen
    // farthest from the other window.
    bool shrink = false;
};

// Where a window of `size` goes so that it hides nothing of `window` (a frame, on `screen`): on
// the first side of it, in the order right, left, under, over, with room for the whole size,
// `gapBeside` pixels away, level with it where the screen allows and wholly on the screen.
// Returns the new window's frame.
[[nodiscard]] QRect placeBesideWindow(const QRect &window, const QSize &size, const QRect &screen,
                                      const BesidePlacement &how = {});

inline constexpr int gapBeside = 8;
