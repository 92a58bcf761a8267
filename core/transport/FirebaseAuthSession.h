#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vellumtide {

// One anonymous sign-in: the ID token that authorises database requests, the refresh
// token (kept, never used), the anonymous user's id and the token's expiry. Held in
// memory only; a new process starts without one.
struct FirebaseAuthSession
{
    QString idToken;
    QString refreshToken;
    QString localId;
    QDateTime expiresAt;

    // {"idToken":…,"refreshToken":…,"localId":…,"expiresAt":<ms since the Unix epoch>}
    QByteArray toJson() const;
    // Fails unless all four keys are present with those types; other keys are ignored.
    static std::optional<FirebaseAuthSession> fromJson(const QByteArray& json);

    friend bool operator==(const FirebaseAuthSession&, const FirebaseAuthSession&) = default;
};

} // namespace vellumtide
