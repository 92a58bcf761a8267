#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace vellumtide {

// Decodes a JPEG file a band of rows at a time, so that a long decode can pause between
// bands or be given up. Colour JPEGs come out as Format_RGB32, greyscale ones as
// Format_Grayscale8; the EXIF orientation is not applied.
class JpegBandReader final
{
public:
    JpegBandReader() = delete;

    enum class Outcome
    {
        decoded,
        unsupported, // not a JPEG this reads (e.g. CMYK): another decoder may try
        failed,      // corrupt, unreadable, over `maxBytes`, or given up
    };
    struct Result
    {
        Outcome outcome = Outcome::failed;
        QImage image; // set when decoded
    };

    // `beforeEachBand` runs before every band of rows; it may block to pause the decode, and
    // returning false gives it up. Images whose pixels would take more than `maxBytes` fail.
    static Result read(const QString& path, qint64 maxBytes,
                       const std::function<bool()>& beforeEachBand = {});
};

} // namespace vellumtide
