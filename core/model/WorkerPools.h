#pragma once

#include "VellumtideCoreExport.h"

class QThreadPool;

namespace vellumtide {

// The thread pools background work runs on, instead of Qt's global pool.
//
// Qt's raster paint engine splits a large fill (an antialiased outline over a card, a
// window's background) into pieces that it runs on QThreadPool::globalInstance(), and the
// GUI thread waits for every piece before the paint goes on. A job on that pool that takes
// longer than a frame, or sleeps waiting for another process, therefore holds up whatever
// is being painted: with both of a 2-core machine's global threads taken, the arrival
// card's first paint waited for the whole decode of its 12-megapixel thumbnail.
//
// Both pools live as long as the process, like Qt's own; their idle threads expire.
namespace WorkerPools {

// Work that keeps a core busy for longer than a frame: image decodes, text recognition.
// As many threads as there are cores.
VELLUMTIDECORE_EXPORT QThreadPool* computing();

// Work that mostly sleeps waiting on another process (the X server, a clipboard owner).
// More threads than cores, so that waiting never keeps computing work from a core.
VELLUMTIDECORE_EXPORT QThreadPool* waiting();

// Waits until the work started on both pools has ended: before the program leaves main.
VELLUMTIDECORE_EXPORT void waitForAll();

} // namespace WorkerPools

} // namespace vellumtide
