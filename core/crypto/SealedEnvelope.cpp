/*
 * Fills a wire envelope's nonce and ciphertext fields by sealing a plaintext with CryptoBox.
 */
#include "crypto/SealedEnvelope.h"

#include "crypto/CryptoBox.h"

namespace vellumtide {

Result<WireEnvelope, Error> sealEnvelope(WireEnvelope envelope, QByteArrayView plaintext,
                                         QByteArrayView key)
{
    // No nonce is passed, so each call draws a fresh random one.
    auto blob = CryptoBox::encrypt(plaintext, key);
    if (!blob)
        return Unexpected{blob.error()};
    envelope.nonceB64 = std::move(blob->nonceB64);
    envelope.ciphertextB64 = std::move(blob->ciphertextB64);
    return envelope;
}

} // namespace vellumtide
