/*
 * Builds the envelope a paired phone would send: protocol version 1, a fixed sender ID and the
 * current time, the Seal's own fields, and its plaintext sealed under the pairing configuration's
 * key.
 */
#include "support/PhoneEnvelope.h"

#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"

#include <QDateTime>

namespace vellumtide::test {

WireEnvelope sealFor(const PairingConfig& config, const Seal& seal)
{
    auto sealed = sealEnvelope(WireEnvelope{.protocolVersion = 1,
                                            .id = seal.id,
                                            .kind = seal.kind,
                                            .senderId = QStringLiteral("phone-under-test"),
                                            .createdAtMs = QDateTime::currentMSecsSinceEpoch(),
                                            .nonceB64 = {},
                                            .ciphertextB64 = {},
                                            .mimeType = seal.mimeType,
                                            .filename = seal.filename},
                               seal.plaintext, pairingKeyOf(config).value_or(QByteArray()));
    // A failed seal ends the whole test run through qFatal, with the reason taken from the error.
    if (!sealed)
        qFatal("sealing a test envelope failed: %s", qPrintable(sealed.error().description));
    return std::move(*sealed);
}

} // namespace vellumtide::test
