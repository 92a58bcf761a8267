#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

class QImage;
class QThreadPool;

namespace vellumtide {

// A PNG writer made for speed over size, for images that someone is waiting for: every row
// is filtered with "Up" (the row above subtracted) and deflated at zlib's fastest level, in
// horizontal strips that idle threads of a pool may take in parallel. Up compresses a photo
// about as well as libpng's adaptive filtering at a fraction of its cost; filter None
// compresses photos so poorly that zlib then runs slower.
//
// The PNG is written out in order as its strips are done, so a reader can start on it before
// the last strip is deflated, and the rows of the image may still be being decoded while the
// first strips are encoded.
class PngEncoder final
{
public:
    struct Hooks
    {
        // Runs on the encoding thread before every strip; it may block to pause the work,
        // and returning false gives it up.
        std::function<bool()> beforeEachStrip;
        // Blocks until the image's first `rows` rows hold their final pixels; false gives up.
        // Unset when every row is final from the start.
        std::function<bool(int rows)> rowsReady;
        // Called once the whole PNG has been written, by the thread that wrote its end.
        std::function<void()> written;
    };
    // Receives the PNG a piece at a time, in order, on whichever encoding thread completes
    // the next piece; calls never overlap.
    using Writer = std::function<void(QByteArrayView)>;

    // 8 bits per channel; RGB, or RGBA when the image has an alpha channel. An image in
    // Format_RGB32 or Format_ARGB32 is read where it is, so its rows may be filled in while
    // this runs (see Hooks::rowsReady); other formats are converted first and must be whole.
    // A null image writes nothing and fails.
    PngEncoder(const QImage& image, Writer write, Hooks hooks = {});
    ~PngEncoder(); // gives up what has not been encoded and waits for strips in progress

    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Lets idle threads of `helpers` take strips from now on. Urgent helpers are as many as
    // the pool has threads, and once one runs, no other thread takes a new strip: they are
    // for someone waiting, when the others may be threads of low priority.
    void startHelpers(QThreadPool* helpers, bool urgent = false);
    // What a helper runs, for a thread the caller provides. It may run after this encoder has
    // gone: it then finds no strip left to take.
    std::function<void()> helper(bool urgent) const;
    // The calling thread takes strips until none is left, then waits for those in progress
    // elsewhere. True when the whole PNG was written; false when it was given up or zlib
    // failed (what was written is then not a whole PNG). The calling thread always takes
    // part, so calling this from a thread of the helpers' pool cannot deadlock.
    bool finish();

    // The image as PNG; empty for a null image, when zlib fails or when `beforeEachStrip`
    // gives up. `helpers` may be null: the calling thread then encodes every strip itself.
    static QByteArray encode(const QImage& image, QThreadPool* helpers,
                             const std::function<bool()>& beforeEachStrip = {});

    class Strips;

private:
    std::shared_ptr<Strips> m_strips; // shared with the helpers; null for a null image
};

} // namespace vellumtide
