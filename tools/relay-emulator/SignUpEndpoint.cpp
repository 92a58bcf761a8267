#include "SignUpEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide::emulator {

namespace {

// The canonical status names of Google APIs that the error object carries.
QString statusName(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("INVALID_ARGUMENT");
    case 401:
        return QStringLiteral("UNAUTHENTICATED");
    case 403:
        return QStringLiteral("PERMISSION_DENIED");
    case 404:
        return QStringLiteral("NOT_FOUND");
    case 429:
        return QStringLiteral("RESOURCE_EXHAUSTED");
    case 500:
        return QStringLiteral("INTERNAL");
    case 503:
        return QStringLiteral("UNAVAILABLE");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

QString reasonFor(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("badRequest");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("notFound");
    default:
        return QStringLiteral("backendError");
    }
}

} // namespace

SignUpEndpoint::SignUpEndpoint(std::optional<QString> requiredApiKey, TokenRegistry& tokens,
                               FaultInjector& faults)
    : m_requiredApiKey(std::move(requiredApiKey))
    , m_tokens(tokens)
    , m_faults(faults)
{}

HttpResponse SignUpEndpoint::handle(const HttpRequest& request)
{
    if (request.method != "POST") {
        return errorResponse(404, QStringLiteral("Method not found."));
    }
    if (const auto status = m_faults.takeSignUpFailure()) {
        return errorResponse(*status, *status == 400 ? QStringLiteral("OPERATION_NOT_ALLOWED")
                                                     : QString::fromLatin1(reasonPhrase(*status)));
    }
    const auto key = request.queryValue("key");
    if (!key || key->isEmpty()) {
        return errorResponse(403, QStringLiteral("The request carries no API key."));
    }
    if (m_requiredApiKey && QString::fromUtf8(*key) != *m_requiredApiKey) {
        return errorResponse(400, QStringLiteral("The API key is not valid."));
    }
    if (!request.body.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const auto body = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !body.isObject()) {
            return errorResponse(400, QStringLiteral("The request body is not a JSON object."));
        }
    }

    const TokenRegistry::Account account = m_tokens.issue();
    const QJsonObject answer{
        {QStringLiteral("kind"), QStringLiteral("identitytoolkit#SignupNewUserResponse")},
        {QStringLiteral("idToken"), account.idToken},
        {QStringLiteral("refreshToken"), account.refreshToken},
        {QStringLiteral("expiresIn"), QString::number(m_tokens.lifetime().count())},
        {QStringLiteral("localId"), account.localId},
    };
    return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

HttpResponse SignUpEndpoint::errorResponse(int status, const QString& message)
{
    const QJsonObject detail{
        {QStringLiteral("message"), message},
        {QStringLiteral("domain"), QStringLiteral("global")},
        {QStringLiteral("reason"), reasonFor(status)},
    };
    const QJsonObject error{
        {QStringLiteral("code"), status},
        {QStringLiteral("message"), message},
        {QStringLiteral("errors"), QJsonArray{detail}},
        {QStringLiteral("status"), statusName(status)},
    };
    return HttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}})
                                          .toJson(QJsonDocument::Compact));
}

} // namespace vellumtide::emulator
