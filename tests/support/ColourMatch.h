#pragma once

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vellumtide::test {

// Whether a sampled pixel is the expected colour within `tolerance` per 8-bit channel
// (antialiasing and blending round differently on different paint engines).
inline bool coloursNear(QRgb actual, const QColor& expected, int tolerance)
{
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

// WCAG 2 relative luminance and contrast ratio.
inline double luminanceChannel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double relativeLuminance(QRgb rgb)
{
    return 0.2126 * luminanceChannel(qRed(rgb)) + 0.7152 * luminanceChannel(qGreen(rgb)) +
           0.0722 * luminanceChannel(qBlue(rgb));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vellumtide::test
