#pragma once

#include "VellumtideCoreExport.h"
#include "model/PairingConfig.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumtide {

// The secret side of a pairing: drawing its key, reading the key's bytes, and the public
// fingerprint the desktop is found by.

// A brand-new pairing: fresh identifiers (one draw each), a fresh key, this computer's
// name, and the given relay coordinates.
VELLUMTIDECORE_EXPORT PairingConfig createPairing(const QString& rtdbUrl,
                                                  const QString& firebaseApiKey);

// The pairing key's bytes, absent unless pairingKeyB64 is strict base64. Its length is
// not checked here.
VELLUMTIDECORE_EXPORT std::optional<QByteArray> pairingKeyOf(const PairingConfig& config);

// The pair's public fingerprint: sha256Prefix12 of pairId.
VELLUMTIDECORE_EXPORT QString pairHashOf(const PairingConfig& config);

} // namespace vellumtide
