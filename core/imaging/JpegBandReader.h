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

    struct Hooks
    {
        // Runs before every band of rows; it may block to pause the decode, and returning
        // false gives it up.
        std::function<bool()> beforeEachBand;
        // Called once the image is allocated, before its first row is decoded. The image
        // may be kept (it shares its pixels with the one being decoded, which are never
        // copied), but rows are final only once reported by `rowsDecoded`.
        std::function<void(const QImage& image)> started;
        // Called after every band with the number of rows decoded so far.
        std::function<void(int rows)> rowsDecoded;
        // Asked before every band until it says yes: the rest of the rows are then decoded
        // by `elsewhere`, which runs the function it is given (on another thread, say one of
        // higher priority) and returns once it has run.
        std::function<bool()> moveElsewhere;
        std::function<void(const std::function<void()>& rest)> elsewhere;
    };

    // Images whose pixels would take more than `maxBytes` fail.
    static Result read(const QString& path, qint64 maxBytes, const Hooks& hooks);
    static Result read(const QString& path, qint64 maxBytes,
                       const std::function<bool()>& beforeEachBand = {})
    {
        return read(path, maxBytes, Hooks{.beforeEachBand = beforeEachBand});
    }
};

} // namespace vellumtide
