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

// WCAG 2 relative luminance of an opaque pixel.
inline double relativeLuminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// WCAG 2 contrast ratio, from 1 (same) to 21 (black on white).
inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vellumtide::test
