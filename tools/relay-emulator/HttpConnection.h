#pragma once

#include "HttpRequest.h"
#include "HttpRequestParser.h"
#include "HttpResponse.h"

#include <QObject>
#include <QTcpSocket>

#include <functional>

namespace vellumtide::emulator {

// One accepted TCP connection. Requests are handed to the handler one at a time; the
// handler answers each before it returns, either with respond() or by turning the
// connection into an event stream with beginEventStream(). Keep-alive is honoured.
// Lives on the thread that accepted it; deletes itself once the socket is closed.
class HttpConnection final : public QObject
{
    Q_OBJECT

public:
    using RequestHandler = std::function<void(HttpConnection&, const HttpRequest&)>;

    // Takes ownership of `socket` (it becomes a child of this object).
    HttpConnection(QTcpSocket* socket, RequestHandler handler, QObject* parent = nullptr);

    void respond(const HttpResponse& response);

    // Sends the head of a 200 text/event-stream answer. Event text then goes out with
    // writeEventText() until endEventStream() ends the body cleanly and closes.
    void beginEventStream();
    void writeEventText(QByteArrayView text);
    void endEventStream();

    bool isStreaming() const { return m_streaming; }
    bool isOpen() const;
    // Bytes written but not yet taken by the kernel.
    qint64 pendingBytes() const;
    // Status of the last answer begun on this connection (0 before the first).
    int lastStatus() const { return m_lastStatus; }
    QHostAddress localAddress() const;
    quint16 localPort() const;

Q_SIGNALS:
    // The socket closed, from either side. Emitted once.
    void closed();

private:
    void readAvailable();
    void processBuffered();
    void finish();

    QTcpSocket* m_socket;
    RequestHandler m_handler;
    HttpRequestParser m_parser;
    bool m_streaming = false;
    bool m_chunked = false;
    bool m_closing = false;
    bool m_keepAlive = true;
    bool m_answered = false;
    bool m_closedEmitted = false;
    int m_lastStatus = 0;
};

} // namespace vellumtide::emulator
