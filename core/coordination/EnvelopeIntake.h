#pragma once

// Internal to the library: how the coordinator takes envelopes in, from admission to the
// moment an opened one may take effect.

#include "clipboard/ActivityGate.h"
#include "model/HandoffItem.h"
#include "model/TransportChannel.h"
#include "model/WireEnvelope.h"
#include "persistence/CacheManager.h"
#include "persistence/OpenedNonceStore.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellumtide {

class EnvelopeAdmission;
class RequestBufferPool;

struct AdmissionTicket;
struct OpenedEnvelope;

// Admits envelopes past the duplicate and nonce checks, opens them (on the local receiver's
// thread, or on the opening thread when large or relayed), and lets an opened one take
// effect only under the pairing it was opened for, spending its id and nonce once. Lives on
// the coordinator's thread; results of other threads are posted to `context` and dropped
// with it.
class EnvelopeIntake final
{
public:
    struct Effects
    {
        // Applies an envelope whose id and nonce were just spent; `sender` is the local peer
        // that sent it, if any.
        std::function<std::optional<HandoffItem>(OpenedEnvelope opened,
                                                 const std::optional<QHostAddress>& sender)>
            apply;
        // Whether the history shows the file: an image dropped after opening is kept then.
        std::function<bool(const QString& path)> isShown;
    };
    // Runs on the context's thread when a local envelope is handed over, opened or not; what
    // it returns (if anything) runs after an opened one has been applied.
    using HandOver = std::function<std::function<void()>(bool opened)>;

    EnvelopeIntake(QObject* context, CacheManager cacheManager, ActivityGate foreground,
                   qsizetype maxIds, Effects effects);
    ~EnvelopeIntake();
    EnvelopeIntake(const EnvelopeIntake&) = delete;
    EnvelopeIntake& operator=(const EnvelopeIntake&) = delete;

    // What envelopes are opened with from now on; `replaced` when the pairing (its key or
    // pair) changed or went away, which drops envelopes still being opened under the old one.
    void setPairing(bool paired, std::optional<QByteArray> key, bool replaced);
    // Opened ids are forgotten (a new pairing); nonces stay.
    void forgetIds();

    // Every step at once, on the calling thread.
    std::optional<HandoffItem> takeNow(WireEnvelope envelope, TransportChannel channel);
    // Admitted here, opened on the opening thread, applied back here.
    void takeRelayed(WireEnvelope envelope);
    // Called on the local receiver's thread. Small envelopes open there, before the phone is
    // answered; see receiveLocal's definition for the rest.
    void receiveLocal(WireEnvelope envelope, const QHostAddress& peer, HandOver handOver);

    // The buffers the local receiver reads large requests into.
    const std::shared_ptr<RequestBufferPool>& requestBuffers() const { return m_requestBuffers; }

    // Sets up, on the opening thread, what the first envelope would otherwise wait for.
    void prepare();
    // Hands the memory that start-up freed back to the system, on the opening thread.
    void settle();

private:
    struct PendingNonceWrite;

    void openLocal(WireEnvelope envelope, const QHostAddress& peer, HandOver handOver,
                   ActivityGate::Hold busy, bool deferred);
    std::optional<HandoffItem> accept(OpenedEnvelope opened, const AdmissionTicket& ticket);
    void discard(const OpenedEnvelope& opened) const;
    // Once no envelope has been applied and no large request read for a while, the kept
    // request buffers and the allocator's free memory go back to the system.
    void releaseIfIdle();
    // Appends the nonces of opened envelopes to their file, on the opening thread.
    void writeNonces(OpenedNonceStore::FileUpdate update);

    QObject* const m_context;
    const CacheManager m_cacheManager;
    const ActivityGate m_foreground;
    const Effects m_effects;
    bool m_paired = false;
    // Changes whenever the pairing is replaced or removed.
    quint64 m_pairingGeneration = 0;

    // The duplicate filter and the key, shared with the local receiver's thread.
    const std::shared_ptr<EnvelopeAdmission> m_admission;
    // The file's next content while a write of it is queued on m_openingPool.
    const std::shared_ptr<PendingNonceWrite> m_pendingNonceWrite;
    // Large request buffers, kept warm between local handoffs and let go after a while
    // without any; shared with the receiver's thread and the opening thread.
    const std::shared_ptr<RequestBufferPool> m_requestBuffers;
    QTimer m_idleRelease;
    std::chrono::steady_clock::time_point m_lastApplied{};
    // Local envelopes handed to m_openingPool whose effects have not been applied yet.
    std::atomic<int> m_deferredLocalOpenings = 0;
    // Last, so it is destroyed first: it waits for the envelope being opened, which uses
    // the members above; its result is then posted to a context that drops it.
    QThreadPool m_openingPool;
};

} // namespace vellumtide
