#include "transport/IntakeServer.h"

#include "model/LogCategories.h"
#include "transport/DnsSdPublisher.h"
#include "transport/IntakeConnection.h"

#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <tuple>

namespace vellumtide {

namespace {

// How soon to try accepting again after the process ran out of file descriptors.
constexpr int descriptorRetryMs = 100;
// Peers taken from the backlog in one wakeup, so that a flood of connections does not
// keep the event loop from the connections already being served.
constexpr int acceptsPerWakeup = 256;
// A refusal for the same reason is logged at most this often.
constexpr std::chrono::seconds refusalLogInterval{60};

const char* describe(IntakeRefusal reason)
{
    switch (reason) {
    case IntakeRefusal::badRequest:
        return "the request is malformed or not an envelope";
    case IntakeRefusal::headTooSlow:
        return "the request head did not arrive in time";
    case IntakeRefusal::headTooLarge:
        return "the request head is too large";
    case IntakeRefusal::bodyTooSlow:
        return "the request body arrives too slowly";
    case IntakeRefusal::requestTooLarge:
        return "the request is too large";
    case IntakeRefusal::overBudget:
        return "the request does not fit in the memory left for requests";
    case IntakeRefusal::peerLimit:
        return "its address has too many open connections";
    case IntakeRefusal::evicted:
        return "it made the least progress when room was needed";
    case IntakeRefusal::acceptFailed:
        return "a connection could not be accepted";
    }
    return "unknown";
}

// IPv4 peers reach the dual-stack socket as IPv4-mapped IPv6 addresses; they are counted
// under their IPv4 form.
QHostAddress peerAddress(const sockaddr_storage& address)
{
    QHostAddress peer(reinterpret_cast<const sockaddr*>(&address));
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : peer;
}

// A peer that closed its side, or reset the connection, while it waited in the backlog,
// having sent nothing. Under a reconnecting flood most of the backlog is such peers; they
// are let go without taking a place, which would keep the ones behind them waiting. One
// that only finished sending may still read: it is told that no request came.
bool endedWithoutSending(const UniqueFd& socket)
{
    char first = 0;
    const ssize_t got = ::recv(socket.get(), &first, 1, MSG_PEEK);
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return false;
    if (got == 0) {
        static const QByteArray refused = IntakeConnection::responseBytes(false);
        // The socket's buffer is empty, so the short answer goes out whole or not at all.
        (void)::send(socket.get(), refused.constData(), static_cast<std::size_t>(refused.size()),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

// When the peer's handshake ended. A connection can wait in the backlog far longer than the
// grace period, and a silent one has then already shown that it sends nothing; counting its
// age from the accept would let a flood keep every place young. Nothing has been sent on a
// socket just accepted, so the time since its last send is the time since it was set up.
std::chrono::steady_clock::time_point handshakeEnded(const UniqueFd& socket)
{
    const auto now = std::chrono::steady_clock::now();
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent)
        return now;
    return now - std::chrono::milliseconds(info.tcpi_last_data_sent);
}

} // namespace

IntakeServer::IntakeServer(LocalReceiver::PeerEnvelopeHandler onEnvelope,
                           LocalReceiver::Limits limits, LocalReceiver::Progress progress,
                           std::shared_ptr<RequestBufferPool> requestBuffers)
    : m_onEnvelope(std::move(onEnvelope))
    , m_limits(limits)
    , m_progress(std::move(progress))
    , m_requestBuffers(std::move(requestBuffers))
    , m_acceptResume(this) // moves to the server's thread with it
{
    m_acceptResume.setSingleShot(true);
    connect(&m_acceptResume, &QTimer::timeout, this, &IntakeServer::resumeAccepting);
}

IntakeServer::~IntakeServer()
{
    // Connections refer to m_onEnvelope, m_progress and the budget; they go before any of
    // them does.
    const auto connections = std::move(m_connections);
    const auto answered = std::move(m_answered);
    qDeleteAll(connections);
    qDeleteAll(answered);
}

void IntakeServer::listen(UniqueFd socket, const DnsSdService& service)
{
    stopListening();
    m_listening = std::move(socket);
    m_acceptable = std::make_unique<QSocketNotifier>(m_listening.get(), QSocketNotifier::Read);
    connect(m_acceptable.get(), &QSocketNotifier::activated, this, &IntakeServer::acceptPending);
    publisher().publish(service);
    acceptPending();
}

void IntakeServer::stopListening()
{
    m_acceptResume.stop();
    m_acceptable.reset();
    m_listening.reset();
    if (m_publisher)
        m_publisher->withdraw();
}

void IntakeServer::announceAgain()
{
    if (m_publisher && m_listening.isValid())
        m_publisher->announceAgain();
}

QString IntakeServer::advertisedName() const
{
    return m_publisher ? m_publisher->publishedName() : QString();
}

DnsSdPublisher& IntakeServer::publisher()
{
    // Made on first use so that its socket notifiers belong to this thread.
    if (!m_publisher)
        m_publisher = std::make_unique<DnsSdPublisher>();
    return *m_publisher;
}

void IntakeServer::acceptPending()
{
    for (int taken = 0; m_listening.isValid() && taken < acceptsPerWakeup; ++taken) {
        // A peer is taken from the backlog only when it can be given a place. Taking it
        // anyway would mean closing a connection too young to have shown its first bytes,
        // and a flood of newcomers would then close the phone's before it is ever read.
        if (!roomForNewcomer())
            return;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        UniqueFd accepted(::accept4(m_listening.get(), reinterpret_cast<sockaddr*>(&address),
                                    &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted.isValid()) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (error == EINVAL) {
                // Shut down by the owner; the task that closes it is on its way.
                m_acceptable->setEnabled(false);
                return;
            }
            noteRefusal(IntakeRefusal::acceptFailed, error);
            if (error == EMFILE || error == ENFILE) {
                // Out of descriptors: the pending peer stays readable, so look again later
                // instead of spinning on the notifier.
                m_acceptable->setEnabled(false);
                QTimer::singleShot(descriptorRetryMs, this, [this] {
                    if (m_acceptable)
                        m_acceptable->setEnabled(true);
                    acceptPending();
                });
            }
            return;
        }
        if (endedWithoutSending(accepted))
            continue;
        admit(std::move(accepted), peerAddress(address), handshakeEnded(accepted));
    }
}

bool IntakeServer::roomForNewcomer()
{
    if (std::ssize(m_connections) < m_limits.maxConnections)
        return true;
    if (leastProgressed())
        return true;
    // Every place is held by a connection within its grace period, or by one that sends
    // well while younger ones are still to be judged: the oldest of the young can be judged
    // first.
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> oldestYoung;
    for (const IntakeConnection* connection : m_connections) {
        if (now - connection->connectedAt() < m_limits.evictionGrace &&
            (!oldestYoung || connection->connectedAt() < *oldestYoung))
            oldestYoung = connection->connectedAt();
    }
    pauseAccepting(oldestYoung ? *oldestYoung + m_limits.evictionGrace - now
                               : std::chrono::steady_clock::duration::zero());
    return false;
}

void IntakeServer::pauseAccepting(std::chrono::steady_clock::duration wait)
{
    if (m_acceptable)
        m_acceptable->setEnabled(false);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    m_acceptResume.start(std::max(ms, std::chrono::milliseconds(1)));
}

void IntakeServer::resumeAccepting()
{
    m_acceptResume.stop();
    // The notifier reports the peers still waiting in the backlog on the next turn of the
    // event loop, after the connections' own reads.
    if (m_acceptable)
        m_acceptable->setEnabled(true);
}

void IntakeServer::admit(UniqueFd socket, const QHostAddress& peer,
                         std::chrono::steady_clock::time_point connectedAt)
{
    if (m_connectionsPerPeer.value(peer) >= m_limits.maxConnectionsPerPeer) {
        noteRefusal(IntakeRefusal::peerLimit);
        return; // closed by `socket` going out of scope
    }
    if (std::ssize(m_connections) >= m_limits.maxConnections) {
        if (auto* victim = leastProgressed())
            victim->abandon(IntakeRefusal::evicted);
    }
    ++m_connectionsPerPeer[peer];
    auto* connection =
        new IntakeConnection(std::move(socket), peer, connectedAt, m_limits, m_onEnvelope, *this);
    m_connections.push_back(connection);
    connect(connection, &IntakeConnection::answered, this,
            [this, connection] { giveUpPlace(connection); });
    connect(connection, &IntakeConnection::finished, this,
            [this, connection] { forget(connection); });
    // What already arrived is read before the next peer is taken from the backlog, so that
    // a request that waited there ranks by its bytes when room is next needed.
    connection->readArrived();
}

bool IntakeServer::leavePlace(IntakeConnection* connection)
{
    const auto at = std::find(m_connections.begin(), m_connections.end(), connection);
    if (at == m_connections.end())
        return false;
    m_connections.erase(at);
    const auto peer = m_connectionsPerPeer.find(connection->peer());
    if (peer != m_connectionsPerPeer.end() && --*peer <= 0)
        m_connectionsPerPeer.erase(peer);
    if (m_acceptResume.isActive())
        resumeAccepting();
    return true;
}

void IntakeServer::giveUpPlace(IntakeConnection* connection)
{
    if (!leavePlace(connection))
        return;
    m_answered.push_back(connection);
    // Answered connections only wait for their peer to read the answer; the oldest is
    // closed early when they grow as many as the places.
    if (std::ssize(m_answered) > m_limits.maxConnections)
        m_answered.front()->abandon(IntakeRefusal::evicted);
}

void IntakeServer::forget(IntakeConnection* connection)
{
    if (const auto answered = std::find(m_answered.begin(), m_answered.end(), connection);
        answered != m_answered.end())
        m_answered.erase(answered);
    else if (!leavePlace(connection))
        return;
    connection->deleteLater();
}

IntakeConnection* IntakeServer::leastProgressed() const
{
    const auto now = std::chrono::steady_clock::now();
    // The slowest go first; among equally slow ones (silent ones, say) those from the
    // address holding the most places, and then the one that has waited longest.
    const auto rank = [this, now](const IntakeConnection* connection) {
        return std::tuple(connection->bytesPerSecond(now),
                          -m_connectionsPerPeer.value(connection->peer()),
                          connection->connectedAt());
    };
    IntakeConnection* least = nullptr;
    bool youngOnes = false;
    for (IntakeConnection* connection : m_connections) {
        if (now - connection->connectedAt() < m_limits.evictionGrace) {
            youngOnes = true;
            continue;
        }
        if (!least || rank(connection) < rank(least))
            least = connection;
    }
    // A flood that reconnects faster than the grace period keeps every one of its own
    // places young, so that the phone's upload would be the only one old enough to judge.
    // A connection that sends at the accepted rate is not closed for those: the young ones
    // are judged first, once their grace is over.
    if (least && youngOnes && least->bytesPerSecond(now) >= double(m_limits.minBodyBytesPerSecond))
        return nullptr;
    return least;
}

bool IntakeServer::claimBuffer(const IntakeConnection& claimant, qint64 bytes, bool forHead)
{
    if (forHead) {
        m_bufferedBytes += bytes;
        return true;
    }
    if (bytes > m_limits.maxBufferedBytes)
        return false;
    const auto now = std::chrono::steady_clock::now();
    const double claimantRate = claimant.bytesPerSecond(now);
    while (m_bufferedBytes + bytes > m_limits.maxBufferedBytes) {
        IntakeConnection* slowest = nullptr;
        for (IntakeConnection* connection : m_connections) {
            if (connection == &claimant || connection->bufferedBytes() == 0 ||
                connection->bytesPerSecond(now) >= claimantRate)
                continue;
            if (!slowest || connection->bytesPerSecond(now) < slowest->bytesPerSecond(now))
                slowest = connection;
        }
        if (!slowest)
            return false;
        slowest->abandon(IntakeRefusal::evicted); // releases its bytes
    }
    m_bufferedBytes += bytes;
    return true;
}

void IntakeServer::releaseBuffer(qint64 bytes)
{
    m_bufferedBytes -= bytes;
}

void IntakeServer::noteRefusal(IntakeRefusal reason, int error)
{
    auto& entry = m_refusalLog.at(static_cast<std::size_t>(reason));
    const auto now = std::chrono::steady_clock::now();
    if (entry.logged && now - entry.lastLogged < refusalLogInterval) {
        ++entry.unlogged;
        return;
    }
    if (reason == IntakeRefusal::acceptFailed)
        qCWarning(lcReceiver, "Could not accept a connection: %s (%lld more since the last report)",
                  std::strerror(error), static_cast<long long>(entry.unlogged));
    else
        qCInfo(lcReceiver, "Turned a peer away: %s (%lld more since the last report)",
               describe(reason), static_cast<long long>(entry.unlogged));
    entry = RefusalLogEntry{.lastLogged = now, .unlogged = 0, .logged = true};
}

} // namespace vellumtide
