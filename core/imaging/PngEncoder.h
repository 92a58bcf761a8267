#pragma once

#include <QByteArray>

#include <functional>

class QImage;
class QThreadPool;

namespace vellumtide {

// A PNG writer made for speed over size, for images that someone is waiting for: every row
// is filtered with "Up" (the row above subtracted) and deflated at zlib's fastest level, in
// horizontal strips that idle threads of `helpers` may take in parallel. Up compresses a
// photo about as well as libpng's adaptive filtering at a fraction of its cost; filter None
// compresses photos so poorly that zlib then runs slower.
class PngEncoder final
{
public:
    PngEncoder() = delete;

    // The image as PNG (8 bits per channel; RGB, or RGBA when it has an alpha channel);
    // empty for a null image or when zlib fails. `helpers` may be null: the calling thread
    // then encodes every strip itself. The calling thread always takes part, so calling
    // this from a thread of `helpers` cannot deadlock when the pool is full.
    // `beforeEachStrip`, when set, runs on the encoding thread before every strip; it may
    // block to pause the work, and returning false gives it up (the result is then empty).
    static QByteArray encode(const QImage& image, QThreadPool* helpers,
                             const std::function<bool()>& beforeEachStrip = {});
};

} // namespace vellumtide
