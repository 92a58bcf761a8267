#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace vellumtide {

// Why a payload could not be sealed or opened.
enum class CryptoBoxError { invalidKeyLength, invalidBase64, ciphertextTooShort, authenticationFailed };

// The fixed user-visible text of each case.
VELLUMTIDECORE_EXPORT QString errorDescription(CryptoBoxError error);
// The same failure as a general library error (domain errordomain::crypto).
VELLUMTIDECORE_EXPORT Error toError(CryptoBoxError error);

// One sealed payload as it travels: base64 of the 12-byte nonce, and base64 of the
// ciphertext with the 16-byte GCM tag appended. Both are ASCII.
struct EncryptedBlob
{
    QByteArray nonceB64;
    QByteArray ciphertextB64;

    friend bool operator==(const EncryptedBlob&, const EncryptedBlob&) = default;
};

// AES-256-GCM sealing in the phone's layout (no associated data), SHA-256 fingerprints
// and key generation. Stateless; every operation may be called from any thread.
class VELLUMTIDECORE_EXPORT CryptoBox final
{
public:
    CryptoBox() = delete;

    // A fresh random 256-bit key as 44 characters of padded base64.
    static QString generateKeyB64();

    // The first 12 lower-case hex digits of SHA-256 over the UTF-8 bytes of `text`.
    static QString sha256Prefix12(QStringView text);

    // Seals `plaintext` under a 32-byte `key`, with a fresh random nonce unless
    // `nonceData` is given. Fails with invalidKeyLength before looking at anything else;
    // a refused nonce or a failed seal is reported as the primitive's own error.
    static Result<EncryptedBlob, Error> encrypt(QByteArrayView plaintext, QByteArrayView key,
                                                std::optional<QByteArrayView> nonceData = {});

    // Opens a sealed payload. The checks run in this order and the first failure decides:
    // key length, nonce base64, ciphertext base64, at least a tag's length, then the tag.
    static Result<QByteArray, CryptoBoxError> decrypt(QByteArrayView nonceB64,
                                                      QByteArrayView ciphertextB64,
                                                      QByteArrayView key);
};

} // namespace vellumtide
