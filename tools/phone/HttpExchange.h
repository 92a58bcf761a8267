#pragma once

#include "ToolError.h"
#include "model/Result.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>

#include <chrono>

namespace vellumtide::phone {

// An HTTP answer: its status and body.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;

    bool succeeded() const { return status >= 200 && status <= 299; }
    // "HTTP <status> <body>", the body cut short when it is long.
    QString summary() const;
};

// One request at a time, each waited for in a local event loop: the tool does one thing
// and then ends, so there is nothing else for its thread to do meanwhile.
class HttpExchange final
{
public:
    // `timeout` is the silence allowed on a request.
    explicit HttpExchange(std::chrono::milliseconds timeout);

    // Any answer with a status is returned, whatever the status; only a request that got
    // none (refused, timed out, broken) fails, with ExitCode::unreachable. Uploads of a
    // megabyte or more report their progress on standard error.
    Result<HttpAnswer, ToolError> send(const QByteArray& method, QNetworkRequest request,
                                       const QByteArray& body = {});

private:
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout;
};

} // namespace vellumtide::phone
