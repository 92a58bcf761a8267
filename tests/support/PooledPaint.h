#pragma once

// A paint that depends on Qt's global thread pool. Qt's raster engine cuts a large fill into
// pieces, runs them on QThreadPool::globalInstance() and waits for every one of them on the
// painting thread; whatever holds that pool's threads holds up the paint.

namespace vellumtide::test {

// Paints an antialiased, translucent shape over hundreds of rows, as a card's surface is,
// into an image of its own, and returns once it is painted.
void paintInPooledPieces();

} // namespace vellumtide::test
