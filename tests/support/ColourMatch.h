#pragma once

#include <QColor>
#include <QRgb>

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

} // namespace vellumtide::test
