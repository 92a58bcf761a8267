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
    qint64 expiresAtMs = 0;
    unsigned seen = 0;
    const auto member = [&](std::string_view key, simdjson::ondemand::value& value) {
        if (key == "idToken") {
            seen |= 1u;
            return json::readText(value, session.idToken);
        }
        if (key == "refreshToken") {
            seen |= 2u;
            return json::readText(value, session.refreshToken);
        }
        if (key == "localId") {
            seen |= 4u;
            return json::readText(value, session.localId);
        }
        if (key == "expiresAt") {
            seen |= 8u;
            return json::readInt64(value, expiresAtMs);
        }
        return true;
    };
    simdjson::padded_string copy;
    if (!json::forEachMember(json::paddedView(json, copy), member) || seen != 15u)
        return std::nullopt;
    session.expiresAt = QDateTime::fromMSecsSinceEpoch(expiresAtMs, Qt::UTC);
    return session;
}

} // namespace vellumtide
