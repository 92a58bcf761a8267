#pragma once

// Internal to the library: the local receiver's side that runs on its own thread. Owns the
// listening socket, every accepted connection and the DNS-SD advertisement, and shares
// the connection slots and the buffer budget among the peers.

#include "storage/UniqueFd.h"
#include "transport/LocalReceiver.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace vellumtide {

class DnsSdPublisher;
class IntakeConnection;
struct DnsSdService;

// Why the receiver turned a peer away; each is logged at most once per interval.
enum class IntakeRefusal
{
    badRequest,
    headTooSlow,
    headTooLarge,
    bodyTooSlow,
    requestTooLarge,
    overBudget,
    peerLimit,
    evicted,
    acceptFailed,
};

class IntakeServer final : public QObject
{
    Q_OBJECT

public:
    IntakeServer(LocalReceiver::EnvelopeHandler onEnvelope, LocalReceiver::Limits limits,
                 LocalReceiver::Progress progress,
                 std::shared_ptr<RequestBufferPool> requestBuffers);
    ~IntakeServer() override;

    // Both run on the server's thread. `listen` replaces any earlier listening socket and
    // advertisement; connections already accepted carry on either way.
    void listen(UniqueFd socket, const DnsSdService& service);
    void stopListening();

    // Instance name currently advertised (after any collision rename); empty when none.
    QString advertisedName() const;

    // Takes `bytes` from the shared buffer budget for `claimant`. When they do not fit,
    // connections that have been slower than the claimant are closed, slowest first,
    // until they do; false when that is not enough.
    bool claimBuffer(const IntakeConnection& claimant, qint64 bytes);
    void releaseBuffer(qint64 bytes);
    // Where large request buffers come from and go back to; may be null.
    RequestBufferPool* requestBuffers() const { return m_requestBuffers.get(); }

    const LocalReceiver::Progress& progress() const { return m_progress; }
    // A new id for a connection's transfer, never given before by this server.
    TransferId nextTransferId() { return ++m_lastTransferId; }

    // Logs a refusal, once per reason per interval with a count of the ones in between.
    // `error` is the errno value behind a failed accept.
    void noteRefusal(IntakeRefusal reason, int error = 0);

private:
    struct RefusalLogEntry
    {
        std::chrono::steady_clock::time_point lastLogged{};
        qint64 unlogged = 0;
        bool logged = false;
    };

    void acceptPending();
    void admit(UniqueFd socket, const QHostAddress& peer);
    void forget(IntakeConnection* connection);
    // The connection to close to make room: the one that has made the least progress.
    IntakeConnection* leastProgressed(const IntakeConnection* spare) const;
    DnsSdPublisher& publisher();

    const LocalReceiver::EnvelopeHandler m_onEnvelope;
    const LocalReceiver::Limits m_limits;
    const LocalReceiver::Progress m_progress;
    const std::shared_ptr<RequestBufferPool> m_requestBuffers;
    TransferId m_lastTransferId = 0;
    UniqueFd m_listening;
    std::unique_ptr<QSocketNotifier> m_acceptable;
    std::unique_ptr<DnsSdPublisher> m_publisher;
    std::vector<IntakeConnection*> m_connections; // children of this object
    QHash<QHostAddress, int> m_connectionsPerPeer;
    qint64 m_bufferedBytes = 0;
    std::array<RefusalLogEntry, static_cast<std::size_t>(IntakeRefusal::acceptFailed) + 1>
        m_refusalLog{};
};

} // namespace vellumtide
