/*
 * Serialises one anonymous sign-in session to compact JSON and reads it back, with the expiry
 * carried as milliseconds since the Unix epoch. fromJson fills a default session through a table
 * of required members and yields nothing when the read fails.
 */
#include "transport/FirebaseAuthSession.h"

#include "model/JsonObjectReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide {

QByteArray FirebaseAuthSession::toJson() const
{
    const QJsonObject object{
        {QStringLiteral("idToken"), idToken},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("localId"), localId},
        {QStringLiteral("expiresAt"), expiresAt.toMSecsSinceEpoch()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FirebaseAuthSession> FirebaseAuthSession::fromJson(const QByteArray& json)
{
    FirebaseAuthSession session;
    // The member table fills a plain integer, which becomes a date only after the whole read has
    // succeeded.
    qint64 expiresAtMs = 0;
    using namespace json;
    MemberTable members(required("idToken", into(session.idToken)),
                        required("refreshToken", into(session.refreshToken)),
                        required("localId", into(session.localId)),
                        required("expiresAt", into(expiresAtMs)));
    // Declared here so that whatever paddedView stores in it stays alive while readObject reads.
    simdjson::padded_string copy;
    if (!readObject(paddedView(json, copy), members))
        return std::nullopt;
    // The expiry is rebuilt as a UTC time from the stored milliseconds.
    session.expiresAt = QDateTime::fromMSecsSinceEpoch(expiresAtMs, Qt::UTC);
    return session;
}

} // namespace vellumtide
