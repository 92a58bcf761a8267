#include "support/PhoneEnvelope.h"

#include "storage/CryptoBox.h"

#include <QDateTime>

namespace vellumtide::test {

WireEnvelope sealFor(const PairingConfig& config, const Seal& seal)
{
    const auto blob = CryptoBox::encrypt(seal.plaintext, config.keyData().value_or(QByteArray()));
    if (!blob) {
        qFatal("sealing a test envelope failed: %s", qPrintable(blob.error().description));
    }
    return WireEnvelope{.protocolVersion = 1,
                        .id = seal.id,
                        .kind = seal.kind,
                        .senderId = QStringLiteral("phone-under-test"),
                        .createdAtMs = QDateTime::currentMSecsSinceEpoch(),
                        .nonceB64 = blob->nonceB64,
                        .ciphertextB64 = blob->ciphertextB64,
                        .mimeType = seal.mimeType,
                        .filename = seal.filename};
}

} // namespace vellumtide::test
