#pragma once

// Internal to the library: the part of taking an envelope in that may run off the main
// thread.

#include "imaging/ImageHeader.h"
#include "model/TransportChannel.h"
#include "model/WireEnvelope.h"
#include "persistence/CacheManager.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumtide {

class RequestBufferPool;

// An envelope whose payload opened: the plaintext of a text or control kind, or where an
// image kind's file was written.
struct OpenedEnvelope
{
    WireEnvelope envelope;
    TransportChannel channel = TransportChannel::localWifi;
    QByteArray plaintext;
    std::optional<QString> savedPath;
    // What the written image's header says, read while its bytes were in memory.
    ImageHeader imageHeader;

    // Decrypts and, for an image, writes the cache file. Touches no coordinator state, so
    // it may run on any thread. An image's bytes, decrypted in the buffer its request was
    // read into, are given back to `spentBuffers` once written, when there is one.
    static std::optional<OpenedEnvelope> open(WireEnvelope envelope, TransportChannel channel,
                                              const QByteArray& key,
                                              const CacheManager& cacheManager,
                                              RequestBufferPool* spentBuffers = nullptr);
};

} // namespace vellumtide
