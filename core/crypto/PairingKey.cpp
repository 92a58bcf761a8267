/*
 * Connects a pairing's configuration to CryptoBox: the key is drawn fresh, its bytes are decoded,
 * and the fingerprint is hashed from pairId.
 */
#include "crypto/PairingKey.h"

#include "crypto/Base64.h"
#include "crypto/CryptoBox.h"

namespace vellumtide {

PairingConfig createPairing(const QString& rtdbUrl, const QString& firebaseApiKey)
{
    return PairingConfig::create(rtdbUrl, firebaseApiKey, CryptoBox::generateKeyB64());
}

std::optional<QByteArray> pairingKeyOf(const PairingConfig& config)
{
    // toLatin1 turns any character outside Latin-1 into "?", which lies outside the base64
    // alphabet, so such a key is absent.
    return base64::decodeStrict(config.pairingKeyB64.toLatin1());
}

QString pairHashOf(const PairingConfig& config)
{
    return CryptoBox::sha256Prefix12(config.pairId);
}

} // namespace vellumtide
