/*
 * Seals and opens payloads with AES-256-GCM through libgcrypt, carried as base64 text, and draws
 * keys and nonces from the system generator. The cipher library is set up lazily and once, on the
 * first call that needs a cipher handle. Opening first decodes the nonce, then the ciphertext (in
 * place when its storage is unshared), and only then passes both to open, which checks the sizes
 * and decrypts over the decoded bytes. Failures come back as values: CryptoBoxError for opening,
 * Error for sealing.
 */
#include "crypto/CryptoBox.h"

#include "crypto/Base64.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vellumtide {

namespace {

// Hex digits of the digest kept as a fingerprint (six bytes).
constexpr qsizetype fingerprintLength = 12;

// Puts libgcrypt in the state its manual asks of a library's first use, unless the program
// or another library has done so already: version checked, no secure-memory pool (keys live
// in ordinary buffers here anyway, and the pool would only warn), initialisation finished.
bool cipherLibraryReady()
{
    // A function-local static is initialised once, even with threads racing, and its result is
    // kept for the process: a failed version check is never retried.
    static const bool ready = [] {
        // When the program or another library has already finished initialisation, its settings
        // are taken as they are and secure memory is left alone.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0)
            return true;
        // Null when the runtime libgcrypt is older than the headers this was built against.
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

struct CipherHandleCloser
{
    void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using CipherHandle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherHandleCloser>;

// An AES-256-GCM handle keyed with `key` and set to `nonce`, or none if the library refused.
CipherHandle startCipher(QByteArrayView key, QByteArrayView nonce)
{
    if (!cipherLibraryReady())
        return {};
    gcry_cipher_hd_t raw = nullptr;
    if (gcry_cipher_open(&raw, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0)
        return {};
    // From here on, every early return closes the handle through CipherHandleCloser.
    CipherHandle handle(raw);
    if (gcry_cipher_setkey(handle.get(), key.data(), std::size_t(key.size())) != 0 ||
        gcry_cipher_setiv(handle.get(), nonce.data(), std::size_t(nonce.size())) != 0)
        return {};
    return handle;
}

// Keys and nonces come from the kernel's generator, which needs no set-up of its own.
void fillRandom(unsigned char* out, std::size_t length)
{
    // Eight 32-bit words make 32 bytes per round, and only what is still needed is copied. A
    // 12-byte nonce uses 12 bytes of one round, and a 32-byte key uses exactly one round.
    std::array<quint32, 8> words{};
    while (length > 0) {
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
        const std::size_t taken = std::min(length, sizeof(words));
        std::memcpy(out, words.data(), taken);
        out += taken;
        length -= taken;
    }
}

Error sealFailure()
{
    return Error{errordomain::crypto, CryptoBox::sealFailedCode,
                 QStringLiteral("AES-GCM encryption failed.")};
}

} // namespace

QString errorDescription(CryptoBoxError error)
{
    switch (error) {
    case CryptoBoxError::invalidKeyLength:
        return QStringLiteral("AES-256 key must be 32 bytes.");
    case CryptoBoxError::invalidBase64:
        return QStringLiteral("Invalid base64 encoding.");
    case CryptoBoxError::ciphertextTooShort:
        return QStringLiteral("Ciphertext shorter than 16-byte GCM tag.");
    case CryptoBoxError::authenticationFailed:
        return QStringLiteral("AES-GCM decryption or authentication failed.");
    }
    return {};
}

Error toError(CryptoBoxError error)
{
    // For example, invalidKeyLength gives code 1 and authenticationFailed gives code 4, which stay
    // clear of 101 and 102.
    return Error{errordomain::crypto, static_cast<int>(error) + 1, errorDescription(error)};
}

QString CryptoBox::generateKeyB64()
{
    std::array<unsigned char, keyLength> key{};
    fillRandom(key.data(), key.size());
    return QString::fromLatin1(base64::encode(
        QByteArrayView(reinterpret_cast<const char*>(key.data()), qsizetype(key.size()))));
}

QString CryptoBox::sha256Prefix12(QStringView text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(fingerprintLength));
}

Result<EncryptedBlob, Error> CryptoBox::encrypt(QByteArrayView plaintext, QByteArrayView key,
                                                std::optional<QByteArrayView> nonceData)
{
    if (key.size() != keyLength)
        return Unexpected{toError(CryptoBoxError::invalidKeyLength)};

    QByteArray nonce;
    if (nonceData) {
        if (nonceData->size() != nonceLength) {
            return Unexpected{Error{errordomain::crypto, nonceRefusedCode,
                                    QStringLiteral("AES-GCM nonce must be 12 bytes.")}};
        }
        nonce = nonceData->toByteArray();
    } else {
        // Without a caller's nonce, each call draws a fresh one.
        nonce = QByteArray(nonceLength, Qt::Uninitialized);
        fillRandom(reinterpret_cast<unsigned char*>(nonce.data()),
                   static_cast<std::size_t>(nonceLength));
    }

    const CipherHandle cipher = startCipher(key, nonce);
    if (!cipher)
        return Unexpected{sealFailure()};

    const qsizetype length = plaintext.size();
    // The ciphertext is as long as the plaintext, with the tag after it. A 100-byte plaintext
    // seals to 116 bytes, or 156 base64 characters, and its 12-byte nonce becomes 16 characters.
    QByteArray sealed(length + tagLength, Qt::Uninitialized);
    char* out = sealed.data();
    if (gcry_cipher_encrypt(cipher.get(), out, std::size_t(length), plaintext.data(),
                            std::size_t(length)) != 0 ||
        gcry_cipher_gettag(cipher.get(), out + length, std::size_t(tagLength)) != 0)
        return Unexpected{sealFailure()};

    return EncryptedBlob{base64::encode(nonce), base64::encode(sealed)};
}

Result<QByteArray, CryptoBoxError>
CryptoBox::decrypt(QByteArrayView nonceB64, QByteArrayView ciphertextB64, QByteArrayView key)
{
    if (key.size() != keyLength)
        return Unexpected{CryptoBoxError::invalidKeyLength};
    // The ciphertext's decode result is handed on unchecked, so that open reports a bad ciphertext
    // only after the key and nonce checks, in the documented order.
    const std::optional<QByteArray> nonce = base64::decodeStrict(nonceB64);
    if (!nonce)
        return Unexpected{CryptoBoxError::invalidBase64};
    return open(*nonce, base64::decodeStrict(ciphertextB64), key);
}

Result<QByteArray, CryptoBoxError>
CryptoBox::decrypt(QByteArrayView nonceB64, QByteArray&& ciphertextB64, QByteArrayView key)
{
    if (key.size() != keyLength)
        return Unexpected{CryptoBoxError::invalidKeyLength};
    const std::optional<QByteArray> nonce = base64::decodeStrict(nonceB64);
    if (!nonce)
        return Unexpected{CryptoBoxError::invalidBase64};
    return open(*nonce, base64::decodeStrictInPlace(std::move(ciphertextB64)), key);
}

Result<QByteArray, CryptoBoxError>
CryptoBox::open(const QByteArray& nonce, std::optional<QByteArray> sealed, QByteArrayView key)
{
    if (!sealed)
        return Unexpected{CryptoBoxError::invalidBase64};
    // For example, 15 bytes fail here, while exactly 16 bytes open to an empty plaintext if the
    // tag matches.
    if (sealed->size() < tagLength)
        return Unexpected{CryptoBoxError::ciphertextTooShort};
    // This is checked after the ciphertext so that the order of failures holds.
    if (nonce.size() != nonceLength)
        return Unexpected{CryptoBoxError::authenticationFailed};

    const CipherHandle cipher = startCipher(key, nonce);
    if (!cipher)
        return Unexpected{CryptoBoxError::authenticationFailed};

    // Opened in place: the plaintext overwrites the ciphertext and the tag is cut off. The
    // tag is checked in full (always 16 bytes here) in constant time.
    const qsizetype length = sealed->size() - tagLength;
    char* bytes = sealed->data();
    // Given a null input, gcry_cipher_decrypt works in place. On a tag mismatch, `sealed` is a
    // local copy that is thrown away, so the decrypted bytes never reach the caller.
    if (gcry_cipher_decrypt(cipher.get(), bytes, std::size_t(length), nullptr, 0) != 0 ||
        gcry_cipher_checktag(cipher.get(), bytes + length, std::size_t(tagLength)) != 0)
        return Unexpected{CryptoBoxError::authenticationFailed};

    sealed->truncate(length);
    return std::move(*sealed);
}

} // namespace vellumtide
