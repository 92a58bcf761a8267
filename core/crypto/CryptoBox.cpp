#include "crypto/CryptoBox.h"

#include "crypto/Base64.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace vellumtide {

namespace {

// EVP's update calls take an int length; larger inputs go through in slices of this size.
constexpr qsizetype maxUpdateLength = qsizetype{1} << 30;

// Hex digits of the digest kept as a fingerprint (six bytes).
constexpr qsizetype fingerprintLength = 12;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Keys and nonces come from the kernel's generator. OpenSSL's would be as good, but setting
// up its generators costs the idle program a third of a megabyte of OpenSSL's pages.
void fillRandom(unsigned char* out, std::size_t length)
{
    std::array<quint32, 8> words{};
    while (length > 0) {
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
        const std::size_t taken = std::min(length, sizeof(words));
        std::memcpy(out, words.data(), taken);
        out += taken;
        length -= taken;
    }
}

const unsigned char* bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// Runs `in` through the cipher into `out` (which may equal `in`), slice by slice.
bool updateAll(EVP_CIPHER_CTX* context, bool encrypting, const unsigned char* in,
               unsigned char* out, qsizetype length)
{
    const auto update = encrypting ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    while (length > 0) {
        const int slice = static_cast<int>(std::min(length, maxUpdateLength));
        int written = 0;
        if (update(context, out, &written, in, slice) != 1 || written != slice)
            return false;
        in += slice;
        out += slice;
        length -= slice;
    }
    return true;
}

CipherContext startCipher(bool encrypting, QByteArrayView key, QByteArrayView nonce)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return {};
    // The default GCM nonce length is 12 bytes, the only one used here.
    const int ok = encrypting ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                                   bytesOf(key), bytesOf(nonce))
                              : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                                   bytesOf(key), bytesOf(nonce));
    if (ok != 1)
        return {};
    return context;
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
        nonce = QByteArray(nonceLength, Qt::Uninitialized);
        fillRandom(reinterpret_cast<unsigned char*>(nonce.data()),
                   static_cast<std::size_t>(nonceLength));
    }

    const CipherContext context = startCipher(true, key, nonce);
    if (!context)
        return Unexpected{sealFailure()};

    const qsizetype length = plaintext.size();
    QByteArray sealed(length + tagLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int finalLength = 0;
    if (!updateAll(context.get(), true, bytesOf(plaintext), out, length) ||
        EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1 || finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength),
                            out + length) != 1)
        return Unexpected{sealFailure()};

    return EncryptedBlob{base64::encode(nonce), base64::encode(sealed)};
}

Result<QByteArray, CryptoBoxError>
CryptoBox::decrypt(QByteArrayView nonceB64, QByteArrayView ciphertextB64, QByteArrayView key)
{
    if (key.size() != keyLength)
        return Unexpected{CryptoBoxError::invalidKeyLength};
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
    if (sealed->size() < tagLength)
        return Unexpected{CryptoBoxError::ciphertextTooShort};
    if (nonce.size() != nonceLength)
        return Unexpected{CryptoBoxError::authenticationFailed};

    const CipherContext context = startCipher(false, key, nonce);
    if (!context)
        return Unexpected{CryptoBoxError::authenticationFailed};

    // Opened in place: the plaintext overwrites the ciphertext and the tag is cut off.
    const qsizetype length = sealed->size() - tagLength;
    auto* bytes = reinterpret_cast<unsigned char*>(sealed->data());
    int finalLength = 0;
    if (!updateAll(context.get(), false, bytes, bytes, length) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength),
                            bytes + length) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes + length, &finalLength) != 1)
        return Unexpected{CryptoBoxError::authenticationFailed};

    sealed->truncate(length);
    return std::move(*sealed);
}

} // namespace vellumtide
