#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"
#include "model/WireEnvelope.h"
#include "transport/TransferProgress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellumtide {

class IntakeServer;
class RequestBufferPool;

// Bounds on what peers can make the local receiver hold. The defaults are far above what
// a phone on a slow network needs and far below what lets hostile peers on the same
// network keep it from being served.
struct LocalReceiverLimits
{
    // Largest request, header and body together, that is read.
    qint64 maxRequestBytes = qint64(256) * 1024 * 1024;
    // Largest request head (request line and header fields with their end).
    qint64 maxHeadBytes = 64 * 1024;
    // Bytes that all connections together may hold; a request whose size would take the
    // total beyond it is refused.
    qint64 maxBufferedBytes = qint64(512) * 1024 * 1024;
    // Connections whose request is being read at once. When all are taken, a new peer is
    // served by closing the connection that has made the least progress (among equals, one
    // from the address holding the most); an answered connection gives its place up at once.
    int maxConnections = 64;
    // Connections whose request is being read at once from one peer address; further ones
    // are closed at once. The phone sends bursts of up to 16 requests in parallel.
    int maxConnectionsPerPeer = 16;
    // A new connection cannot be closed to make room before this has passed, so that its
    // first bytes, which follow the handshake at once, can be read and ranked. While every
    // place is held by a connection this young, further peers wait in the listen backlog.
    std::chrono::milliseconds evictionGrace{40};
    // Time from connecting within which the whole request head must arrive.
    std::chrono::milliseconds headTimeout{5000};
    // Lowest average rate of the body, checked over each window once the head is in.
    qint64 minBodyBytesPerSecond = 4 * 1024;
    std::chrono::milliseconds bodyRateWindow{10000};
    // Silence after which a peer that has not completed its request is answered
    // "400 Bad Request".
    std::chrono::milliseconds idleTimeout{30000};
};

// Who hears about large requests while they arrive, and from what size.
struct LocalReceiverProgress
{
    // Called on the receiver's thread for each report; it must return promptly. For a
    // request whose envelope decodes, Stage::received comes immediately before the
    // envelope handler is called for it, on the same thread. Empty: nothing is reported.
    std::function<void(const TransferProgress&)> onProgress;
    // Requests whose body is smaller are not reported.
    qint64 minBodyBytes = 1024 * 1024;
    // Shortest time between two "advanced" reports of one request.
    std::chrono::milliseconds advanceInterval{50};
};

// The desktop's endpoint on the local network: a TCP listener on a port the system picks
// (or a fixed one),
// advertised by DNS-SD as "_vellumtide._tcp" with the TXT keys "pairHash", "macName" and
// "v", that accepts one HTTP request per connection whose body is a WireEnvelope.
//
// Sockets are served on the receiver's own thread. start and stop are called from the
// thread that owns the receiver. Destroying the receiver stops everything and waits for
// its thread; no callback runs afterwards.
class VELLUMTIDECORE_EXPORT LocalReceiver final
{
public:
    // Called on the receiver's thread for every envelope that decodes, before the peer is
    // answered "200 OK". Its time delays that answer and the service of the other sockets:
    // opening the envelope there is fine, waiting for another thread is not.
    using EnvelopeHandler = std::function<void(WireEnvelope)>;
    // The same, told which peer sent it (IPv4 peers in their IPv4 form).
    using PeerEnvelopeHandler = std::function<void(WireEnvelope, const QHostAddress& peer)>;

    using Limits = LocalReceiverLimits;
    using Progress = LocalReceiverProgress;

    // Large request buffers are taken from `requestBuffers` when given; the envelope's
    // ciphertext stays in its request's buffer, so whoever is done with it may give that
    // back to the pool for the next request.
    explicit LocalReceiver(EnvelopeHandler onEnvelope, Limits limits = Limits{},
                           Progress progress = Progress{},
                           std::shared_ptr<RequestBufferPool> requestBuffers = {});
    explicit LocalReceiver(PeerEnvelopeHandler onEnvelope, Limits limits = Limits{},
                           Progress progress = Progress{},
                           std::shared_ptr<RequestBufferPool> requestBuffers = {});
    ~LocalReceiver();
    LocalReceiver(const LocalReceiver&) = delete;
    LocalReceiver& operator=(const LocalReceiver&) = delete;

    // Stops any running listener, then listens on `port`, or on a new system-chosen port
    // when it is 0 (IPv6 and IPv4), and advertises it. Fails when no listening socket can be
    // made, for example when the port is taken; the advertisement follows avahi-daemon,
    // appearing whenever one runs.
    Result<void, Error> start(const QString& pairHash, const QString& macName, quint16 port = 0);

    // Stops listening and withdraws the advertisement. Harmless when nothing runs.
    void stop();

    // Registers the advertisement with avahi-daemon anew, as after the machine woke from
    // sleep. Harmless when nothing runs.
    void announceAgain();

    // The bound port while listening.
    std::optional<quint16> listeningPort() const { return m_listeningPort; }

    // The body of a complete request in `from`: the header must have ended (CR LF CR LF)
    // and be valid UTF-8, and Content-Length bytes must have arrived. Bytes beyond the body
    // are ignored. Absent while incomplete, and for a missing, unreadable, zero or negative
    // Content-Length.
    static std::optional<QByteArray> extractCompleteHTTPBody(QByteArrayView from);

private:
    QThread m_thread;
    IntakeServer* m_server = nullptr; // lives on m_thread, deleted when it finishes
    std::optional<quint16> m_listeningPort;
    int m_listeningFd = -1; // owned by m_server; shut down from here so stop takes effect at once
};

} // namespace vellumtide
