#include "HttpServer.h"

namespace vellumtide::emulator {

HttpServer::HttpServer(HttpConnection::RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
}

Result<quint16, QString> HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port)) {
        return Unexpected{m_server.errorString()};
    }
    return m_server.serverPort();
}

void HttpServer::acceptPending()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The connection deletes itself when its socket closes.
        new HttpConnection(socket, m_handler, this);
    }
}

} // namespace vellumtide::emulator
