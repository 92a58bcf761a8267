/*
 * Opens one incoming envelope, on any thread: the payload is decrypted under the pairing key; an
 * image kind has its header read and its bytes written to the cache, and any other kind keeps its
 * plaintext in memory.
 */
#include "coordination/OpenedEnvelope.h"

#include "crypto/CryptoBox.h"
#include "model/LogCategories.h"
#include "transport/RequestBufferPool.h"

namespace vellumtide {

std::optional<OpenedEnvelope> OpenedEnvelope::open(WireEnvelope envelope, TransportChannel channel,
                                                   const QByteArray& key,
                                                   const CacheManager& cacheManager,
                                                   RequestBufferPool* spentBuffers)
{
    // The ciphertext is moved out so that decrypt's rvalue overload can decode and decrypt inside
    // its storage when nothing else shares it.
    auto plaintext = CryptoBox::decrypt(envelope.nonceB64, std::move(envelope.ciphertextB64), key);
    if (!plaintext) {
        qCInfo(lcCoordinator, "dropped an envelope that did not open: %s",
               qUtf8Printable(errorDescription(plaintext.error())));
        return std::nullopt;
    }
    OpenedEnvelope opened{.envelope = std::move(envelope), .channel = channel};
    if (isImageKind(opened.envelope.kind)) {
        opened.imageHeader = ImageHeader::fromBytes(*plaintext);
        auto saved =
            cacheManager.saveImage(*plaintext, opened.envelope.id, opened.envelope.mimeType);
        // The buffer goes back before the save result is checked, so it returns to the pool even
        // when the image is dropped.
        if (spentBuffers != nullptr)
            spentBuffers->giveBack(std::move(*plaintext));
        if (!saved) {
            qCWarning(lcCoordinator, "dropped an image that could not be cached");
            return std::nullopt;
        }
        opened.savedPath = std::move(*saved);
    } else {
        opened.plaintext = std::move(*plaintext);
    }
    return opened;
}

} // namespace vellumtide
