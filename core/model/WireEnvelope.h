#pragma once

#include "VellumtideCoreExport.h"
#include "model/HandoffKind.h"
#include "model/Identifiers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vellumtide {

// The one message between phone and desktop: a sealed payload and the clear facts a
// receiver needs before opening it. Only the payload is authenticated.
//
//   {"protocolVersion":1,"id":"…","kind":"photo","senderId":"…","createdAtMs":1700000000000,
//    "nonceB64":"…","ciphertextB64":"…","mimeType":"image/jpeg","filename":"IMG_1.jpg"}
//
// The two base64 fields are kept as the ASCII bytes they are, ready for decoding.
struct VELLUMTIDECORE_EXPORT WireEnvelope
{
    qint64 protocolVersion = 1;
    QString id = newIdentifier();
    HandoffKind kind = HandoffKind::text;
    QString senderId;
    qint64 createdAtMs = QDateTime::currentMSecsSinceEpoch();
    QByteArray nonceB64;
    QByteArray ciphertextB64;
    std::optional<QString> mimeType;
    std::optional<QString> filename;

    // Decodes one JSON object. Fails on a missing, null or mistyped required key, an
    // unknown kind, or anything but a single object; unknown keys are ignored and no
    // value is normalised. Decodes in place when `json` has spare capacity behind its
    // end (see jsonPaddingBytes), otherwise from a padded copy.
    static std::optional<WireEnvelope> fromJson(const QByteArray& json);

    // As fromJson, for bytes the caller guarantees to be followed by at least
    // jsonPaddingBytes() readable bytes (their content does not matter). Never copies.
    static std::optional<WireEnvelope> fromPaddedJson(QByteArrayView json);

    // Spare capacity that lets fromJson read a buffer without copying it.
    static qsizetype jsonPaddingBytes();

    // Compact JSON; absent optional fields are left out.
    QByteArray toJson() const;

    friend bool operator==(const WireEnvelope&, const WireEnvelope&) = default;
};

} // namespace vellumtide
