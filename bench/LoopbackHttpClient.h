#pragma once

// A minimal blocking HTTP/1.1 client for one server on 127.0.0.1, keeping its connection
// alive between requests: how the benchmarks talk to the relay emulator (sign-up, the
// phone's PUTs, the emulator's control endpoints) without running an event loop, so that
// a PUT can be sent from a thread of its own while the main thread serves the target.
// Answers must carry a Content-Length, as the emulator's do. Use from one thread at a time.

#include "HandoffTarget.h"
#include "model/Result.h"
#include "model/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vellumtide::bench {

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    // Just before the request's first byte was written.
    Clock::time_point sent;
};

class LoopbackHttpClient final
{
public:
    explicit LoopbackHttpClient(quint16 port);

    // Sends one request and reads its answer; connects first when no connection is open,
    // and once more when a kept-alive connection turns out closed. `target` is the path
    // with its query.
    Result<HttpAnswer, QString> request(QByteArrayView method, QByteArrayView target,
                                        QByteArrayView body = {});

private:
    Result<void, QString> connectToServer();
    Result<HttpAnswer, QString> exchange(const QByteArray& head, QByteArrayView body);

    const quint16 m_port;
    UniqueFd m_socket;
};

} // namespace vellumtide::bench
