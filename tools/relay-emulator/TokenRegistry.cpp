#include "TokenRegistry.h"

#include <QRandomGenerator>

#include <array>

namespace vellumtide::emulator {

namespace {

// Opaque to clients; long enough that guessing one is not a concern even on a shared host.
constexpr qsizetype tokenRandomBytes = 32;
// User identifiers of the sign-up service are 28 characters of letters and digits.
constexpr qsizetype localIdLength = 28;

QString randomToken()
{
    std::array<quint32, tokenRandomBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                           static_cast<qsizetype>(sizeof(words)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomLocalId()
{
    static constexpr char16_t alphabet[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 alphabetSize = std::size(alphabet) - 1;
    QString id(localIdLength, Qt::Uninitialized);
    for (QChar& c : id) {
        c = QChar(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    }
    return id;
}

} // namespace

TokenRegistry::TokenRegistry(std::chrono::seconds lifetime)
    : m_lifetime(lifetime)
{}

TokenRegistry::Account TokenRegistry::issue()
{
    Account account{
        .idToken = randomToken(), .refreshToken = randomToken(), .localId = randomLocalId()};
    m_expiry.insert(account.idToken, QDeadlineTimer(m_lifetime));
    return account;
}

TokenRegistry::TokenState TokenRegistry::state(const QString& idToken) const
{
    const auto it = m_expiry.constFind(idToken);
    if (it == m_expiry.constEnd()) {
        return TokenState::unknown;
    }
    return it->hasExpired() ? TokenState::expired : TokenState::valid;
}

std::chrono::milliseconds TokenRegistry::remaining(const QString& idToken) const
{
    const auto it = m_expiry.constFind(idToken);
    if (it == m_expiry.constEnd() || it->hasExpired()) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(it->remainingTime());
}

void TokenRegistry::expireAll()
{
    for (auto& deadline : m_expiry) {
        deadline = QDeadlineTimer(0);
    }
}

} // namespace vellumtide::emulator
