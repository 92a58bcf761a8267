/*
 * Copies the set fields of an OutgoingMessage into a WireEnvelope, leaving the unset id and
 * createdAtMs as a default WireEnvelope has them. It then seals the envelope with the plaintext
 * and the pairing key through sealEnvelope. A key that is not base64 and a sealing failure both
 * become badInput errors.
 */
#include "OutgoingMessage.h"

#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"

namespace vellumtide::phone {

Result<WireEnvelope, ToolError> OutgoingMessage::seal(const PairingConfig& pairing,
                                                      const QString& senderId) const
{
    const auto key = pairingKeyOf(pairing);
    if (!key)
        return Unexpected{
            ToolError{ExitCode::badInput, QStringLiteral("the pairing's key is not base64")}};
    WireEnvelope envelope;
    if (id)
        envelope.id = *id;
    envelope.kind = kind;
    envelope.senderId = senderId;
    if (createdAtMs)
        envelope.createdAtMs = *createdAtMs;
    envelope.mimeType = mimeType;
    envelope.filename = filename;
    auto sealed = sealEnvelope(std::move(envelope), plaintext, *key);
    if (!sealed)
        return Unexpected{ToolError{
            ExitCode::badInput, QStringLiteral("cannot seal: %1").arg(sealed.error().description)}};
    return std::move(*sealed);
}

} // namespace vellumtide::phone
