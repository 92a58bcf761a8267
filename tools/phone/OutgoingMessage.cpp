#include "OutgoingMessage.h"

#include "storage/CryptoBox.h"

namespace vellumtide::phone {

Result<WireEnvelope, ToolError> OutgoingMessage::seal(const PairingConfig& pairing,
                                                      const QString& senderId) const
{
    const auto key = pairing.keyData();
    if (!key)
        return Unexpected{
            ToolError{ExitCode::badInput, QStringLiteral("the pairing's key is not base64")}};
    auto blob = CryptoBox::encrypt(plaintext, *key);
    if (!blob)
        return Unexpected{ToolError{
            ExitCode::badInput, QStringLiteral("cannot seal: %1").arg(blob.error().description)}};
    WireEnvelope envelope;
    if (id)
        envelope.id = *id;
    envelope.kind = kind;
    envelope.senderId = senderId;
    if (createdAtMs)
        envelope.createdAtMs = *createdAtMs;
    envelope.nonceB64 = std::move(blob->nonceB64);
    envelope.ciphertextB64 = std::move(blob->ciphertextB64);
    envelope.mimeType = mimeType;
    envelope.filename = filename;
    return envelope;
}

} // namespace vellumtide::phone
