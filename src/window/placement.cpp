#include "window/placement.h"

#include <algorithm>
#include <array>

namespace {

enum class Side { right, left, under, over };
constexpr std::array<Side, 4> sides{Side::right, Side::left, Side::under, Side::over};

// `from` within the screen's span [low, high] for a length `length`, or at `low` where the
// length is more than the span.
int within(int from, int low, int high, int length)
{
    return std::clamp(from, low, std::max(low, high + 1 - length));
}

// The frame on `side` of `window` for `size`, and whether it is wholly on the screen across
// the window's edge (along it, it is kept on the screen where it can be).
std::pair<QRect, bool> frameOn(Side side, const QRect &window, const QSize &size,
                               const QRect &screen, int stacked)
{
    const int step = size.height() + gapBeside;
    const int top =
        within(window.top() + stacked * step, screen.top(), screen.bottom(), size.height());
    const int left =
        within(window.left() + stacked * step, screen.left(), screen.right(), size.width());
    switch (side) {
    case Side::right: {
        const int x = window.right() + 1 + gapBeside;
        return {QRect(QPoint(x, top), size), x + size.width() - 1 <= screen.right()};
    }
    case Side::left: {
        const int x = window.left() - gapBeside - size.width();
        return {QRect(QPoint(x, top), size), x >= screen.left()};
    }
    case Side::under: {
        const int y = window.bottom() + 1 + gapBeside + stacked * step;
        return {QRect(QPoint(left, y), size), y + size.height() - 1 <= screen.bottom()};
    }
    case Side::over: {
        const int y = window.top() - (stacked + 1) * step;
        return {QRect(QPoint(left, y), size), y >= screen.top()};
    }
    }
    return {};
}

// The free room on `side` of `window`, within the screen.
QRect roomOn(Side side, const QRect &window, const QRect &screen)
{
    switch (side) {
    case Side::right:
        return {QPoint(window.right() + 1 + gapBeside, screen.top()), screen.bottomRight()};
    case Side::left:
        return {screen.topLeft(), QPoint(window.left() - 1 - gapBeside, screen.bottom())};
    case Side::under:
        return {QPoint(screen.left(), window.bottom() + 1 + gapBeside), screen.bottomRight()};
    case Side::over:
        return {screen.topLeft(), QPoint(screen.right(), window.top() - 1 - gapBeside)};
    }
    return {};
}

} // namespace

QRect placeBesideWindow(const QRect &window, const QSize &size, const QRect &screen,
                        const BesidePlacement &how)
{
    // A window that shrinks is never larger than the screen.
    const QSize whole = how.shrink ? size.boundedTo(screen.size()) : size;
    for (const Side side : sides)
        if (const auto [frame, fits] = frameOn(side, window, whole, screen, how.stacked); fits)
            return frame;

    if (!how.shrink) {
        // No side has room: the corner farthest from the window's centre.
        const QPoint centre = window.center();
        const int x =
            centre.x() < screen.center().x() ? screen.right() + 1 - size.width() : screen.left();
        const int y =
            centre.y() < screen.center().y() ? screen.bottom() + 1 - size.height() : screen.top();
        return {QPoint(x, y), size};
    }
    // The side with the most room, the size cut to it; of two as roomy, the first.
    QRect best;
    qint64 bestArea = -1;
    for (const Side side : sides) {
        const QRect room = roomOn(side, window, screen);
        if (room.width() <= 0 || room.height() <= 0)
            continue;
        const QSize cut = whole.boundedTo(room.size());
        const qint64 area = qint64(cut.width()) * cut.height();
        if (area > bestArea) {
            bestArea = area;
            best = frameOn(side, window, cut, room, 0).first;
        }
    }
    // No room on any side (a window as large as the screen): beside it all the same, off the
    // screen's edge rather than over it.
    if (bestArea < 0)
        return {QPoint(window.right() + 1 + gapBeside, window.top()), size};
    return best;
}
