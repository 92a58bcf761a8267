#pragma once

#include "HttpConnection.h"
#include "model/Result.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace vellumtide::emulator {

// Accepts TCP connections and gives each to an HttpConnection that calls `handler`
// for every request. Single-threaded: everything runs on the owner's thread.
class HttpServer final : public QObject
{
    Q_OBJECT

public:
    explicit HttpServer(HttpConnection::RequestHandler handler, QObject* parent = nullptr);

    // Binds and listens; returns the port actually bound (useful with port 0).
    Result<quint16, QString> listen(const QHostAddress& address, quint16 port);

private:
    void acceptPending();

    QTcpServer m_server;
    HttpConnection::RequestHandler m_handler;
};

} // namespace vellumtide::emulator
