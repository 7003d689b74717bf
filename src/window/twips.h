#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cmath>

// The layout is drawn in twips. One twip is 1/1440 inch, so at the 96 logical dots per inch
// that Qt lays widgets out in, 15 twips make one logical pixel; Qt scales logical pixels on
// high-dpi screens.
namespace twips {

inline constexpr double perPixel = 15.0;

inline int toPixels(int twips)
{
    return static_cast<int>(std::lround(twips / perPixel));
}

// Edges are rounded, not sizes, so neighbours that touch in twips touch on screen.
inline QRect rect(int left, int top, int width, int height)
{
    const int x = toPixels(left);
    const int y = toPixels(top);
    return {x, y, toPixels(left + width) - x, toPixels(top + height) - y};
}

inline QSize size(int width, int height)
{
    return {toPixels(width), toPixels(height)};
}

inline QPoint point(int left, int top)
{
    return {toPixels(left), toPixels(top)};
}

} // namespace twips
