#pragma once

// Internal to the library: the local receiver's side that runs on its own thread. Owns the
// listening socket, every accepted connection and the DNS-SD advertisement, and shares
// the connection slots and the buffer budget among the peers.

#include "model/UniqueFd.h"
#include "transport/LocalReceiver.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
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
    IntakeServer(LocalReceiver::PeerEnvelopeHandler onEnvelope, LocalReceiver::Limits limits,
                 LocalReceiver::Progress progress,
                 std::shared_ptr<RequestBufferPool> requestBuffers);
    ~IntakeServer() override;

    // Both run on the server's thread. `listen` replaces any earlier listening socket and
    // advertisement; connections already accepted carry on either way.
    void listen(UniqueFd socket, const DnsSdService& service);
    void stopListening();
    // Registers the advertisement anew while listening.
    void announceAgain();

    // Instance name currently advertised (after any collision rename); empty when none.
    QString advertisedName() const;

    // Takes `bytes` from the shared buffer budget for `claimant`. When they do not fit,
    // connections that have been slower than the claimant are closed, slowest first,
    // until they do; false when that is not enough. Room for a request head always fits:
    // heads are bounded by the places and the head limit, and a newcomer that has read
    // nothing yet could never be faster than anyone holding the budget.
    bool claimBuffer(const IntakeConnection& claimant, qint64 bytes, bool forHead);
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
    // Whether a newcomer can be given a place now, closing another if need be. When not,
    // accepting pauses until a place frees up or the youngest connections may be judged.
    bool roomForNewcomer();
    void pauseAccepting(std::chrono::steady_clock::duration wait);
    void resumeAccepting();
    void admit(UniqueFd socket, const QHostAddress& peer,
               std::chrono::steady_clock::time_point connectedAt);
    // The connection answered: it no longer holds a place, and is the first to go when the
    // answered ones grow too many.
    void giveUpPlace(IntakeConnection* connection);
    // Takes a reading connection off its place; false when it holds none.
    bool leavePlace(IntakeConnection* connection);
    void forget(IntakeConnection* connection);
    // The connection to close to make room: among those older than the grace period, the
    // one that has made the least progress, from the address holding the most places.
    // Null when every one is still within its grace period.
    IntakeConnection* leastProgressed() const;
    DnsSdPublisher& publisher();

    const LocalReceiver::PeerEnvelopeHandler m_onEnvelope;
    const LocalReceiver::Limits m_limits;
    const LocalReceiver::Progress m_progress;
    const std::shared_ptr<RequestBufferPool> m_requestBuffers;
    TransferId m_lastTransferId = 0;
    UniqueFd m_listening;
    std::unique_ptr<QSocketNotifier> m_acceptable;
    std::unique_ptr<DnsSdPublisher> m_publisher;
    std::vector<IntakeConnection*> m_connections;  // reading their request; children of this object
    std::deque<IntakeConnection*> m_answered;      // closing gracefully, oldest first
    QHash<QHostAddress, int> m_connectionsPerPeer; // of m_connections
    QTimer m_acceptResume;
    qint64 m_bufferedBytes = 0;
    std::array<RefusalLogEntry, static_cast<std::size_t>(IntakeRefusal::acceptFailed) + 1>
        m_refusalLog{};
};

} // namespace vellumtide
