#include "EventStream.h"

#include "JsonText.h"

#include <algorithm>
#include <limits>

namespace vellumtide::emulator {

namespace {

// A client that stops reading is dropped before its backlog eats the machine's memory.
constexpr qint64 maxPendingBytes = 256 * 1024 * 1024;
// QTimer takes an int of milliseconds; a later expiry is checked again when this runs out.
constexpr std::chrono::milliseconds longestTimerDelay(std::numeric_limits<int>::max());

} // namespace

EventStream::EventStream(HttpConnection& connection, DatabasePath location, QString idToken,
                         std::chrono::milliseconds keepAliveInterval, QObject* parent)
    : QObject(parent)
    , m_connection(&connection)
    , m_location(std::move(location))
    , m_idToken(std::move(idToken))
{
    connect(&connection, &HttpConnection::closed, this, [this] {
        if (!m_closed) {
            m_closed = true;
            m_keepAlive.stop();
            m_expiryCheck.stop();
            Q_EMIT closed();
        }
    });
    m_keepAlive.setInterval(keepAliveInterval);
    connect(&m_keepAlive, &QTimer::timeout, this, &EventStream::sendKeepAlive);
    m_keepAlive.start();
    m_expiryCheck.setSingleShot(true);
    connect(&m_expiryCheck, &QTimer::timeout, this, &EventStream::expiryCheckDue);
}

bool EventStream::isOpen() const
{
    return !m_closed && m_connection && m_connection->isOpen();
}

void EventStream::sendPut(const QString& relativePath, QByteArrayView dataJson)
{
    sendChange("put", relativePath, dataJson);
}

void EventStream::sendPatch(const QString& relativePath, QByteArrayView dataJson)
{
    sendChange("patch", relativePath, dataJson);
}

void EventStream::sendKeepAlive()
{
    send("keep-alive", "null");
}

void EventStream::revokeAuth()
{
    send("auth_revoked", JsonText::quoted(u"credential is no longer valid"));
    close();
}

void EventStream::close()
{
    m_keepAlive.stop();
    m_expiryCheck.stop();
    if (m_connection) {
        m_connection->endEventStream();
    }
}

void EventStream::scheduleExpiryCheck(std::chrono::milliseconds delay)
{
    m_expiryCheck.start(std::clamp(delay, std::chrono::milliseconds(0), longestTimerDelay));
}

void EventStream::sendChange(QByteArrayView event, const QString& relativePath,
                             QByteArrayView dataJson)
{
    QByteArray payload;
    payload.reserve(dataJson.size() + relativePath.size() + 32);
    payload += "{\"path\":";
    JsonText::appendString(payload, relativePath);
    payload += ",\"data\":";
    payload += dataJson;
    payload += '}';
    send(event, payload);
}

void EventStream::send(QByteArrayView event, QByteArrayView dataJson)
{
    if (!isOpen()) {
        return;
    }
    if (m_connection->pendingBytes() > maxPendingBytes) {
        close();
        return;
    }
    QByteArray text;
    text.reserve(event.size() + dataJson.size() + 16);
    text += "event: ";
    text += event;
    text += "\ndata: ";
    text += dataJson;
    text += "\n\n";
    m_connection->writeEventText(text);
}

} // namespace vellumtide::emulator
