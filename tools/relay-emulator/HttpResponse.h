#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace vellumtide::emulator {

// A complete answer with a Content-Length body.
struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    static HttpResponse json(int status, QByteArray body);
    // The status line, headers and body as sent on the wire.
    QByteArray serialize(bool keepAlive) const;
};

// The standard reason phrase of a status code ("Temporary Redirect" for 307).
QByteArray reasonPhrase(int status);

} // namespace vellumtide::emulator
