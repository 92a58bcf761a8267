#include "transport/IntakeServer.h"

#include "model/LogCategories.h"
#include "transport/DnsSdPublisher.h"
#include "transport/IntakeConnection.h"

#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

} // namespace

IntakeServer::IntakeServer(LocalReceiver::EnvelopeHandler onEnvelope, LocalReceiver::Limits limits,
                           LocalReceiver::Progress progress,
                           std::shared_ptr<RequestBufferPool> requestBuffers)
    : m_onEnvelope(std::move(onEnvelope))
    , m_limits(limits)
    , m_progress(std::move(progress))
    , m_requestBuffers(std::move(requestBuffers))
{}

IntakeServer::~IntakeServer()
{
    // Connections refer to m_onEnvelope, m_progress and the budget; they go before any of
    // them does.
    const auto connections = std::move(m_connections);
    qDeleteAll(connections);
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
    m_acceptable.reset();
    m_listening.reset();
    if (m_publisher)
        m_publisher->withdraw();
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
        admit(std::move(accepted), peerAddress(address));
    }
}

void IntakeServer::admit(UniqueFd socket, const QHostAddress& peer)
{
    if (m_connectionsPerPeer.value(peer) >= m_limits.maxConnectionsPerPeer) {
        noteRefusal(IntakeRefusal::peerLimit);
        return; // closed by `socket` going out of scope
    }
    if (std::ssize(m_connections) >= m_limits.maxConnections) {
        if (auto* victim = leastProgressed(nullptr))
            victim->abandon(IntakeRefusal::evicted);
    }
    ++m_connectionsPerPeer[peer];
    auto* connection = new IntakeConnection(std::move(socket), peer, m_limits, m_onEnvelope, *this);
    m_connections.push_back(connection);
    connect(connection, &IntakeConnection::finished, this,
            [this, connection] { forget(connection); });
}

void IntakeServer::forget(IntakeConnection* connection)
{
    const auto at = std::find(m_connections.begin(), m_connections.end(), connection);
    if (at == m_connections.end())
        return;
    m_connections.erase(at);
    const auto peer = m_connectionsPerPeer.find(connection->peer());
    if (peer != m_connectionsPerPeer.end() && --*peer <= 0)
        m_connectionsPerPeer.erase(peer);
    connection->deleteLater();
}

IntakeConnection* IntakeServer::leastProgressed(const IntakeConnection* spare) const
{
    const auto now = std::chrono::steady_clock::now();
    // Connections still reading go first, the slowest of them, and among equally slow ones
    // (silent ones, say) the one that has waited longest.
    const auto rank = [now](const IntakeConnection* connection) {
        return std::tuple(!connection->isReading(), connection->bytesPerSecond(now),
                          connection->acceptedAt());
    };
    IntakeConnection* least = nullptr;
    for (IntakeConnection* connection : m_connections) {
        if (connection != spare && (!least || rank(connection) < rank(least)))
            least = connection;
    }
    return least;
}

bool IntakeServer::claimBuffer(const IntakeConnection& claimant, qint64 bytes)
{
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
