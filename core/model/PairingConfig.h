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

    // A brand-new pairing: fresh identifiers (one draw each), a fresh key, this
    // computer's name, and the given relay coordinates.
    static PairingConfig create(const QString& rtdbUrl, const QString& firebaseApiKey);

    // The pairing key's bytes, absent unless pairingKeyB64 is strict base64. Its length
    // is not checked here.
    std::optional<QByteArray> keyData() const;

    // The pair's public fingerprint: sha256Prefix12 of pairId.
    QString pairHash() const;

    // Fails on a missing, null or mistyped required key; pairedPhoneName may be missing
    // or null. Unknown keys are ignored.
    static std::optional<PairingConfig> fromJson(const QByteArray& json);

    // Compact JSON; an absent pairedPhoneName is left out.
    QByteArray toJson() const;

    friend bool operator==(const PairingConfig&, const PairingConfig&) = default;
};

// The computer's user-visible name: the pretty host name, else the host name, else
// "My Computer".
VELLUMTIDECORE_EXPORT QString localizedHostName();

} // namespace vellumtide
