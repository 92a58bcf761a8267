#pragma once

#include "model/Error.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace vellumtide {

// Why a payload could not be sealed or opened.
enum class CryptoBoxError
{
    invalidKeyLength,
    invalidBase64,
    ciphertextTooShort,
    authenticationFailed
};

// The fixed user-visible text of each case.
QString errorDescription(CryptoBoxError error);
// The same failure as a general library error: domain errordomain::crypto, the case's
// position in the enumeration plus one as the code, and errorDescription as the text.
Error toError(CryptoBoxError error);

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
class CryptoBox final
{
public:
    CryptoBox() = delete;

    static constexpr qsizetype keyLength = 32;
    // The only nonce length this side produces or accepts.
    static constexpr qsizetype nonceLength = 12;
    static constexpr qsizetype tagLength = 16;

    // Codes in errordomain::crypto. A CryptoBoxError's code is its position plus one (see
    // toError); these two are encrypt's failures of the primitive itself.
    static constexpr int nonceRefusedCode = 101;
    static constexpr int sealFailedCode = 102;

    // A fresh random 256-bit key as 44 characters of padded base64.
    static QString generateKeyB64();

    // The first 12 lower-case hex digits of SHA-256 over the UTF-8 bytes of `text`.
    static QString sha256Prefix12(QStringView text);

    // Seals `plaintext` under a 32-byte `key`, with a fresh random nonce unless
    // `nonceData` is given. Fails with toError(invalidKeyLength) before looking at anything
    // else; a `nonceData` that is not 12 bytes fails with nonceRefusedCode, a failure of
    // the cipher library or of the random source with sealFailedCode.
    static Result<EncryptedBlob, Error> encrypt(QByteArrayView plaintext, QByteArrayView key,
                                                std::optional<QByteArrayView> nonceData = {});

    // Opens a sealed payload. The checks run in this order and the first failure decides:
    // key length, nonce base64, ciphertext base64, at least a tag's length, then the tag.
    // A nonce that is not 12 bytes counts as failed authentication. No plaintext is
    // returned on failure.
    static Result<QByteArray, CryptoBoxError>
    decrypt(QByteArrayView nonceB64, QByteArrayView ciphertextB64, QByteArrayView key);

    // The same, opening the payload inside `ciphertextB64`'s own storage when no one else
    // shares it: a large payload is decoded and decrypted without another buffer.
    static Result<QByteArray, CryptoBoxError>
    decrypt(QByteArrayView nonceB64, QByteArray&& ciphertextB64, QByteArrayView key);

private:
    static Result<QByteArray, CryptoBoxError>
    open(const QByteArray& nonce, std::optional<QByteArray> sealed, QByteArrayView key);
};

} // namespace vellumtide
