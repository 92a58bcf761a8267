#include "transport/IntakeConnection.h"

#include "model/WireEnvelopeJson.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vellumtide {

namespace {

// Bytes asked for in one read, as the phone's requests are gathered over many reads.
constexpr qsizetype readChunkBytes = 1024 * 1024;
// Bytes taken from one connection before the event loop serves the others again.
constexpr qsizetype readBudgetPerWakeup = 16 * readChunkBytes;
// Room kept behind the body so the JSON reader can work in place.
const qsizetype jsonPadding = WireEnvelope::jsonPaddingBytes();
// After answering, how long unread request bytes are drained so that closing does not
// reset the connection before the peer has read the answer.
constexpr int lingerMs = 2000;

QByteArray responseBytes(bool accepted)
{
    const QByteArray status = accepted ? "200 OK" : "400 Bad Request";
    const QByteArray body = accepted ? R"({"ok":true})" : R"({"ok":false})";
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

IntakeConnection::IntakeConnection(UniqueFd socket, const LocalReceiver::Limits& limits,
                                   const LocalReceiver::EnvelopeHandler& onEnvelope,
                                   QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_limits(limits)
    , m_onEnvelope(onEnvelope)
    , m_readable(m_socket.get(), QSocketNotifier::Read)
    , m_writable(m_socket.get(), QSocketNotifier::Write)
{
    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, &IntakeConnection::onReadable);
    connect(&m_writable, &QSocketNotifier::activated, this, &IntakeConnection::flushResponse);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (m_state == State::reading)
            respond(false); // a silent peer
        else
            close();
    });
    m_idle.start(m_limits.idleTimeout);
}

IntakeConnection::~IntakeConnection() = default;

void IntakeConnection::onReadable()
{
    if (m_state == State::reading)
        readRequest();
    else if (m_state == State::lingering)
        drain();
}

void IntakeConnection::readRequest()
{
    qsizetype budget = readBudgetPerWakeup;
    while (m_state == State::reading && budget > 0) {
        if (m_buffer.size() >= m_limits.maxRequestBytes) {
            respond(false);
            return;
        }
        // Once the head has fixed the request's size, room for the rest was reserved and
        // only what is still missing is asked for.
        const qsizetype wanted =
            m_head && m_head->contentLength > 0
                ? m_head->bodyOffset + m_head->contentLength - m_buffer.size()
                : qMin(readChunkBytes, m_limits.maxRequestBytes - m_buffer.size());
        m_buffer.ensureSpare(qMin(wanted, readChunkBytes));
        const qsizetype want = std::min({m_buffer.spare(), wanted, readChunkBytes, budget});
        const qsizetype before = m_buffer.size();
        const qsizetype got = m_buffer.appendFrom(want, [this](char* into, qsizetype count) {
            return static_cast<qsizetype>(
                ::recv(m_socket.get(), into, static_cast<std::size_t>(count), 0));
        });
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                respond(false); // a read error
            return;
        }
        if (got == 0) {
            // The peer has finished sending and no complete body came.
            respond(false);
            return;
        }
        budget -= got;
        m_idle.start(m_limits.idleTimeout);

        if (!m_head) {
            // Only the new bytes, and the three before them, can complete the header end.
            m_head = http::parseRequestHead(m_buffer.view(), before - 3);
            if (m_head && m_head->contentLength > 0) {
                if (m_head->contentLength > m_limits.maxRequestBytes - m_head->bodyOffset) {
                    respond(false); // refused before buffering it
                    return;
                }
                m_buffer.reserve(m_head->bodyOffset + m_head->contentLength + jsonPadding);
            }
        }
        if (bodyComplete()) {
            deliver();
            return;
        }
    }
}

bool IntakeConnection::bodyComplete() const
{
    return m_head && m_head->contentLength > 0 &&
           m_buffer.size() - m_head->bodyOffset >= m_head->contentLength;
}

void IntakeConnection::deliver()
{
    // The buffer was reserved with padding behind the body, so it is decoded in place, and
    // the envelope keeps its ciphertext inside the same buffer.
    auto envelope = json::decodeEnvelopeTakingBuffer(m_buffer.take(), m_head->bodyOffset,
                                                     m_head->contentLength);
    if (envelope)
        m_onEnvelope(std::move(*envelope));
    respond(envelope.has_value());
}

void IntakeConnection::respond(bool accepted)
{
    m_state = State::responding;
    m_buffer = RequestBuffer();
    m_readable.setEnabled(false);
    m_response = responseBytes(accepted);
    m_responseSent = 0;
    flushResponse();
}

void IntakeConnection::flushResponse()
{
    while (m_responseSent < m_response.size()) {
        const ssize_t sent = ::send(m_socket.get(), m_response.constData() + m_responseSent,
                                    static_cast<std::size_t>(m_response.size() - m_responseSent),
                                    MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writable.setEnabled(true);
                return;
            }
            close(); // the peer is gone
            return;
        }
        m_responseSent += sent;
    }
    m_writable.setEnabled(false);
    ::shutdown(m_socket.get(), SHUT_WR);
    m_state = State::lingering;
    m_readable.setEnabled(true);
    m_idle.start(lingerMs);
}

void IntakeConnection::drain()
{
    char discard[16384];
    for (qsizetype budget = readBudgetPerWakeup; budget > 0;) {
        const ssize_t got = ::recv(m_socket.get(), discard, sizeof discard, 0);
        if (got > 0) {
            budget -= got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        close(); // end of stream or an error
        return;
    }
}

void IntakeConnection::close()
{
    if (m_state == State::closed)
        return;
    m_state = State::closed;
    m_idle.stop();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    m_socket.reset();
    Q_EMIT finished();
}

} // namespace vellumtide
