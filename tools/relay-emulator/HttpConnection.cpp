#include "HttpConnection.h"

namespace vellumtide::emulator {

HttpConnection::HttpConnection(QTcpSocket* socket, RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            finish();
        }
    });
}

void HttpConnection::respond(const HttpResponse& response)
{
    m_answered = true;
    m_lastStatus = response.status;
    m_socket->write(response.serialize(m_keepAlive));
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
    }
}

void HttpConnection::beginEventStream()
{
    m_answered = true;
    m_streaming = true;
    m_lastStatus = 200;
    // HTTP/1.1 frames the endless body in chunks so that a clean end is distinguishable
    // from a broken connection; HTTP/1.0 has only the close.
    QByteArray head = "HTTP/1.1 200 OK\r\n"
                      "Content-Type: text/event-stream\r\n"
                      "Cache-Control: no-cache\r\n";
    head += m_chunked ? "Transfer-Encoding: chunked\r\n" : "";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void HttpConnection::writeEventText(QByteArrayView text)
{
    if (!m_streaming || m_closing || text.isEmpty()) {
        return;
    }
    if (m_chunked) {
        m_socket->write(QByteArray::number(text.size(), 16) + "\r\n");
        m_socket->write(text.data(), text.size());
        m_socket->write("\r\n");
    } else {
        m_socket->write(text.data(), text.size());
    }
}

void HttpConnection::endEventStream()
{
    if (!m_streaming || m_closing) {
        return;
    }
    if (m_chunked) {
        m_socket->write("0\r\n\r\n");
    }
    m_closing = true;
    m_socket->disconnectFromHost();
}

bool HttpConnection::isOpen() const
{
    return !m_closing && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 HttpConnection::pendingBytes() const
{
    return m_socket->bytesToWrite();
}

QHostAddress HttpConnection::localAddress() const
{
    return m_socket->localAddress();
}

quint16 HttpConnection::localPort() const
{
    return m_socket->localPort();
}

void HttpConnection::readAvailable()
{
    const QByteArray bytes = m_socket->readAll();
    // Once the connection is an event stream or is closing, further input means nothing.
    if (m_streaming || m_closing) {
        return;
    }
    m_parser.append(bytes);
    processBuffered();
}

void HttpConnection::processBuffered()
{
    while (!m_streaming && !m_closing) {
        auto outcome = m_parser.next();
        if (std::holds_alternative<HttpRequestParser::NeedMore>(outcome)) {
            return;
        }
        if (const auto* failure = std::get_if<HttpRequestParser::Failure>(&outcome)) {
            m_keepAlive = false;
            respond(HttpResponse{.status = failure->status,
                                 .contentType = "text/plain; charset=utf-8",
                                 .body = failure->message + '\n'});
            return;
        }
        const auto& request = std::get<HttpRequest>(outcome);
        m_keepAlive = request.wantsKeepAlive();
        m_chunked = request.minorVersion >= 1;
        m_answered = false;
        m_handler(*this, request);
        if (!m_answered) {
            m_keepAlive = false;
            respond(HttpResponse{.status = 500,
                                 .contentType = "text/plain; charset=utf-8",
                                 .body = "request was not answered\n"});
        }
    }
}

void HttpConnection::finish()
{
    if (m_closedEmitted) {
        return;
    }
    m_closedEmitted = true;
    m_closing = true;
    Q_EMIT closed();
    deleteLater();
}

} // namespace vellumtide::emulator
