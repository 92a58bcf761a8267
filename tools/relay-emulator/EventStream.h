#pragma once

#include "DatabasePath.h"
#include "HttpConnection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace vellumtide::emulator {

// One client following a location as a server-sent event stream. Writes the events of
// the database's streaming protocol, one "event:" line and one "data:" line each:
//   put / patch   data {"path": <relative path>, "data": <value>}
//   keep-alive    data null, sent every keep-alive interval
//   auth_revoked  data a JSON string; the stream then ends
// The connection is not owned; the stream reports closed() when it goes away.
class EventStream final : public QObject
{
    Q_OBJECT

public:
    EventStream(HttpConnection& connection, DatabasePath location, QString idToken,
                std::chrono::milliseconds keepAliveInterval, QObject* parent = nullptr);

    const DatabasePath& location() const { return m_location; }
    const QString& idToken() const { return m_idToken; }
    bool isOpen() const;

    void sendPut(const QString& relativePath, QByteArrayView dataJson);
    void sendPatch(const QString& relativePath, QByteArrayView dataJson);
    void sendKeepAlive();
    // Tells the client its credential is no longer valid, then ends the stream.
    void revokeAuth();
    // Ends the body cleanly and closes the connection.
    void close();
    // Arms the check of the token's expiry after `delay`.
    void scheduleExpiryCheck(std::chrono::milliseconds delay);

Q_SIGNALS:
    void closed();
    void expiryCheckDue();

private:
    void send(QByteArrayView event, QByteArrayView dataJson);
    void sendChange(QByteArrayView event, const QString& relativePath, QByteArrayView dataJson);

    QPointer<HttpConnection> m_connection;
    DatabasePath m_location;
    QString m_idToken;
    QTimer m_keepAlive;
    QTimer m_expiryCheck;
    bool m_closed = false;
};

} // namespace vellumtide::emulator
