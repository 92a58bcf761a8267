/*
 * Turns URLs, HTTP statuses and QNetworkReply failures into the library's Result and Error values.
 * formUrl accepts only strictly parsed http or https URLs that have a host. replyOutcome checks
 * the status before the network error, so a non-2xx answer reports the caller's refusal even when
 * the reply also carries an error. transportError maps network errors onto UrlError codes.
 */
#include "transport/HttpReplies.h"

namespace vellumtide::http {

Result<QUrl, Error> formUrl(const QByteArray& encoded)
{
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return Unexpected{toError(UrlError::badUrl)};
    return url;
}

std::optional<int> statusCode(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

namespace {

UrlError urlErrorFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return UrlError::timedOut;
    case QNetworkReply::HostNotFoundError:
        return UrlError::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
        return UrlError::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return UrlError::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return UrlError::secureConnectionFailed;
    case QNetworkReply::ProtocolUnknownError:
        return UrlError::unsupportedUrl;
    default:
        return UrlError::unknown;
    }
}

} // namespace

Error transportError(const QNetworkReply& reply)
{
    const UrlError code = urlErrorFor(reply.error());
    Error error = toError(code);
    // Only the catch-all code keeps the reply's errorString. Mapped codes keep the text that
    // toError gives them.
    if (code == UrlError::unknown)
        error.description = reply.errorString();
    return error;
}

Result<void, Error> replyOutcome(const QNetworkReply& reply, UrlError refusal)
{
    const auto status = statusCode(reply);
    if (status && !isSuccess(*status))
        return Unexpected{toError(refusal)};
    if (reply.error() != QNetworkReply::NoError)
        return Unexpected{transportError(reply)};
    // A transfer that ended without an error but also without any HTTP status is still treated as
    // the server's refusal.
    if (!status)
        return Unexpected{toError(refusal)};
    return {};
}

} // namespace vellumtide::http
