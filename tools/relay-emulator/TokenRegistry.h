#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <chrono>

namespace vellumtide::emulator {

// The anonymous accounts handed out by the sign-up endpoint and the lifetime of their
// ID tokens, measured on the monotonic clock.
class TokenRegistry final
{
public:
    struct Account
    {
        QString idToken;
        QString refreshToken;
        QString localId;
    };
    enum class TokenState
    {
        valid,
        unknown,
        expired
    };

    explicit TokenRegistry(std::chrono::seconds lifetime);

    std::chrono::seconds lifetime() const { return m_lifetime; }
    // A fresh account whose ID token is valid for `lifetime()` from now.
    Account issue();
    TokenState state(const QString& idToken) const;
    // Time until the token expires; zero when it is expired or unknown.
    std::chrono::milliseconds remaining(const QString& idToken) const;
    // Every token issued so far expires now; later sign-ups get fresh tokens.
    void expireAll();

private:
    std::chrono::seconds m_lifetime;
    QHash<QString, QDeadlineTimer> m_expiry;
};

} // namespace vellumtide::emulator
