#pragma once

// Internal to the library: small helpers shared by the relay's HTTP clients.

#include "model/Error.h"
#include "model/Result.h"
#include "transport/UrlError.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QUrl>

#include <optional>

namespace vellumtide::http {

// A request URL from its encoded text: strictly valid, http or https, with a host.
Result<QUrl, Error> formUrl(const QByteArray& encoded);

// The HTTP status of the response, once its head has arrived.
std::optional<int> statusCode(const QNetworkReply& reply);

constexpr bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

constexpr bool isRedirect(int status)
{
    return status >= 300 && status <= 399;
}

// The failure of a reply that ended with an error. The clients abort replies only after
// disconnecting from them, so a cancelled reply seen here was cut by its idle time-out.
// Failures without a URL-loading counterpart keep the network layer's own text.
Error transportError(const QNetworkReply& reply);

// How a finished reply turned out: success only for a 2xx status on an intact transfer. A
// status outside 2xx, or no status at all, is the server's `refusal`; a transfer that broke
// first is its transport error.
Result<void, Error> replyOutcome(const QNetworkReply& reply, UrlError refusal);

} // namespace vellumtide::http
