#include "transport/IntakeConnection.h"

#include "model/WireEnvelopeJson.h"
#include "transport/IntakeServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

TransferProgress::Failure failureFor(IntakeRefusal reason)
{
    switch (reason) {
    case IntakeRefusal::badRequest:
        // What is left for a request whose head was accepted: its peer stopped sending, or
        // the socket failed.
        return TransferProgress::Failure::peerGone;
    case IntakeRefusal::headTooSlow:
    case IntakeRefusal::bodyTooSlow:
        return TransferProgress::Failure::timedOut;
    default:
        return TransferProgress::Failure::refused;
    }
}

} // namespace

QByteArray IntakeConnection::responseBytes(bool accepted)
{
    const QByteArray status = accepted ? "200 OK" : "400 Bad Request";
    const QByteArray body = accepted ? R"({"ok":true})" : R"({"ok":false})";
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

IntakeConnection::IntakeConnection(UniqueFd socket, QHostAddress peer,
                                   std::chrono::steady_clock::time_point connectedAt,
                                   const LocalReceiver::Limits& limits,
                                   const LocalReceiver::PeerEnvelopeHandler& onEnvelope,
                                   IntakeServer& server)
    : QObject(&server)
    , m_socket(std::move(socket))
    , m_peer(std::move(peer))
    , m_limits(limits)
    , m_onEnvelope(onEnvelope)
    , m_server(server)
    , m_connectedAt(connectedAt)
    , m_readable(m_socket.get(), QSocketNotifier::Read)
    , m_writable(m_socket.get(), QSocketNotifier::Write)
    , m_transfer(server.progress())
{
    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, &IntakeConnection::onReadable);
    connect(&m_writable, &QSocketNotifier::activated, this, &IntakeConnection::flushResponse);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (m_state == State::reading) {
            m_transfer.fail(TransferProgress::Failure::timedOut);
            refuse(IntakeRefusal::badRequest); // a silent peer
        } else {
            close();
        }
    });
    m_idle.start(m_limits.idleTimeout);
    m_headDeadline.setSingleShot(true);
    connect(&m_headDeadline, &QTimer::timeout, this, [this] {
        if (m_state == State::reading && !m_head)
            refuse(IntakeRefusal::headTooSlow);
    });
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_connectedAt);
    m_headDeadline.start(std::max(m_limits.headTimeout - waited, std::chrono::milliseconds(0)));
    connect(&m_bodyRate, &QTimer::timeout, this, &IntakeConnection::checkBodyRate);
}

IntakeConnection::~IntakeConnection()
{
    dropBuffer();
}

double IntakeConnection::bytesPerSecond(std::chrono::steady_clock::time_point now) const
{
    const auto age = std::max<std::chrono::steady_clock::duration>(now - m_connectedAt,
                                                                   std::chrono::milliseconds(1));
    return static_cast<double>(m_received) / std::chrono::duration<double>(age).count();
}

void IntakeConnection::abandon(IntakeRefusal reason)
{
    // An answered peer has its answer; only one still reading is turned away.
    if (m_state == State::reading) {
        m_transfer.fail(failureFor(reason));
        m_server.noteRefusal(reason);
    }
    close();
}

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
        // What this request may still bring: the rest of a head, the rest of a body whose
        // size is known (its room is already reserved), or anything up to the request limit.
        const qsizetype size = m_buffer.size();
        const qint64 room = !m_head ? m_limits.maxHeadBytes - size
                            : m_head->contentLength > 0
                                ? m_head->bodyOffset + m_head->contentLength - size
                                : m_limits.maxRequestBytes - size;
        if (room <= 0) {
            refuse(m_head ? IntakeRefusal::requestTooLarge : IntakeRefusal::headTooLarge);
            return;
        }
        const qsizetype want = std::min({static_cast<qsizetype>(room), readChunkBytes, budget});
        if (m_buffer.spare() < want) {
            // Grown geometrically so that a request read in many small pieces is copied
            // O(1) times per byte.
            const qint64 capacity = size + m_buffer.spare();
            if (!growBuffer(std::min(size + room, std::max<qint64>(size + want, 2 * capacity)))) {
                refuse(IntakeRefusal::overBudget);
                return;
            }
        }
        const qsizetype got = m_buffer.appendFrom(want, [this](char* into, qsizetype count) {
            return static_cast<qsizetype>(
                ::recv(m_socket.get(), into, static_cast<std::size_t>(count), 0));
        });
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                refuse(IntakeRefusal::badRequest); // a read error
            return;
        }
        if (got == 0) {
            // The peer has finished sending and no complete body came.
            refuse(IntakeRefusal::badRequest);
            return;
        }
        budget -= got;
        m_received += got;
        m_idle.start(m_limits.idleTimeout);

        // Only the new bytes, and the three before them, can complete the header end.
        if (!m_head && !readHead(size - 3))
            return;
        if (bodyComplete()) {
            deliver();
            return;
        }
        if (m_head)
            m_transfer.advance(m_buffer.size() - m_head->bodyOffset);
    }
}

bool IntakeConnection::readHead(qsizetype searchFrom)
{
    m_head = http::parseRequestHead(m_buffer.view(), searchFrom);
    if (!m_head)
        return true;
    m_headDeadline.stop();
    // The body's pace is held to the floor whether or not its length is known.
    m_receivedAtWindowStart = m_received;
    m_bodyRate.start(m_limits.bodyRateWindow);
    if (m_head->contentLength <= 0)
        return true;
    if (m_head->contentLength > m_limits.maxRequestBytes - m_head->bodyOffset) {
        refuse(IntakeRefusal::requestTooLarge); // refused before buffering it
        return false;
    }
    // Room for the whole request and the JSON reader's padding, claimed before any of the
    // body is buffered.
    if (!growBuffer(m_head->bodyOffset + m_head->contentLength + jsonPadding)) {
        refuse(IntakeRefusal::overBudget);
        return false;
    }
    m_transfer.begin(m_server.nextTransferId(), m_head->contentLength, m_peer);
    return true;
}

bool IntakeConnection::growBuffer(qint64 total)
{
    if (total > m_claimed) {
        if (!m_server.claimBuffer(*this, total - m_claimed, !m_head))
            return false;
        m_claimed = total;
    }
    m_buffer.reserve(static_cast<qsizetype>(total), m_server.requestBuffers());
    return true;
}

void IntakeConnection::dropBuffer()
{
    m_buffer = RequestBuffer();
    m_server.releaseBuffer(m_claimed);
    m_claimed = 0;
}

bool IntakeConnection::bodyComplete() const
{
    return m_head && m_head->contentLength > 0 &&
           m_buffer.size() - m_head->bodyOffset >= m_head->contentLength;
}

void IntakeConnection::checkBodyRate()
{
    if (m_state != State::reading)
        return;
    using Seconds = std::chrono::duration<double>;
    const double expected = static_cast<double>(m_limits.minBodyBytesPerSecond) *
                            std::chrono::duration_cast<Seconds>(m_limits.bodyRateWindow).count();
    if (static_cast<double>(m_received - m_receivedAtWindowStart) < expected) {
        refuse(IntakeRefusal::bodyTooSlow);
        return;
    }
    m_receivedAtWindowStart = m_received;
}

void IntakeConnection::deliver()
{
    // The buffer was reserved with padding behind the body, so it is decoded in place, and
    // the envelope keeps its ciphertext inside the same buffer. The bytes then belong to
    // the envelope and leave the budget.
    auto envelope = json::decodeEnvelopeTakingBuffer(m_buffer.take(), m_head->bodyOffset,
                                                     m_head->contentLength);
    dropBuffer();
    if (!envelope) {
        m_transfer.fail(TransferProgress::Failure::notAnEnvelope);
        refuse(IntakeRefusal::badRequest);
        return;
    }
    m_transfer.received();
    m_onEnvelope(std::move(*envelope), m_peer);
    respond(true);
}

void IntakeConnection::refuse(IntakeRefusal reason)
{
    m_transfer.fail(failureFor(reason));
    m_server.noteRefusal(reason);
    respond(false);
}

void IntakeConnection::respond(bool accepted)
{
    m_state = State::responding;
    dropBuffer();
    m_headDeadline.stop();
    m_bodyRate.stop();
    m_readable.setEnabled(false);
    m_response = responseBytes(accepted);
    m_responseSent = 0;
    Q_EMIT answered();
    if (m_state == State::responding)
        flushResponse();
}

void IntakeConnection::flushResponse()
{
    while (m_responseSent < m_response.size()) {
        const ssize_t sent =
            ::send(m_socket.get(), m_response.constData() + m_responseSent,
                   static_cast<std::size_t>(m_response.size() - m_responseSent), MSG_NOSIGNAL);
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
    m_transfer.fail(TransferProgress::Failure::peerGone);
    dropBuffer();
    m_idle.stop();
    m_headDeadline.stop();
    m_bodyRate.stop();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    m_socket.reset();
    Q_EMIT finished();
}

} // namespace vellumtide
