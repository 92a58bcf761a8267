#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace vellumtide::emulator {

// One request as read from a connection. Path and query are kept exactly as they
// arrived (still percent-encoded); header names are lower case.
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray query;
    int minorVersion = 1;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The header's value, repeated headers joined by ", "; empty when absent.
    QByteArray header(QByteArrayView lowerCaseName) const;
    // The percent-decoded value of the first query item with this name.
    std::optional<QByteArray> queryValue(QByteArrayView name) const;
    // The percent-decoded path.
    QByteArray decodedPath() const;
    // HTTP/1.1 keeps the connection unless asked not to; HTTP/1.0 only when asked.
    bool wantsKeepAlive() const;
};

} // namespace vellumtide::emulator
