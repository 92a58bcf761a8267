#pragma once

#include "VellumtideCoreExport.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumtide {

// Everything phone and desktop share: identities, the pairing key and the relay's
// coordinates. Stored as "pairing.json" and shown to the phone as a QR code, both in
// exactly the JSON form of toJson().
struct VELLUMTIDECORE_EXPORT PairingConfig
{
    qint64 protocolVersion = 1;
    QString pairId;
    QString macId;
    QString macName;
    QString pairingKeyB64;
    QString rtdbUrl;
    QString firebaseApiKey;
    std::optional<QString> pairedPhoneName;

    // A brand-new pairing around the given key: fresh identifiers (one draw each), this
    // computer's name, and the given relay coordinates. createPairing (crypto/PairingKey.h)
    // draws the key as well.
    static PairingConfig create(const QString& rtdbUrl, const QString& firebaseApiKey,
                                const QString& pairingKeyB64);

    // Fails on a missing, null or mistyped required key; pairedPhoneName may be missing
    // or null. Unknown keys are ignored.
    static std::optional<PairingConfig> fromJson(const QByteArray& json);

    // Compact JSON; an absent pairedPhoneName is left out.
    QByteArray toJson() const;

    friend bool operator==(const PairingConfig&, const PairingConfig&) = default;
};

// The computer's user-visible name: the pretty host name, else the host name, else
// "My Computer".
QString localizedHostName();

} // namespace vellumtide
