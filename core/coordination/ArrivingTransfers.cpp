/*
 * Follows the receiver's large requests in one table keyed by the receiver's own transfer id,
 * where an id of 0 marks a request that is followed but not yet announced. A started report adds a
 * request and announces it at once when its peer is trusted; later reports update it, emitting
 * progress only once it is announced. vouchFor announces the waiting requests of a sender. take, a
 * failure or endAll removes requests, and the removal releases their foreground hold.
 */
#include "coordination/ArrivingTransfers.h"

#include <QList>

#include <utility>

namespace vellumtide {

ArrivingTransfers::ArrivingTransfers(ActivityGate foreground,
                                     std::chrono::milliseconds trustHorizon)
    : m_trustedSenders(trustHorizon)
    , m_foreground(std::move(foreground))
{}

void ArrivingTransfers::report(const TransferProgress& report)
{
    using Stage = TransferProgress::Stage;
    // Inserting replaces any entry already under this receiver id.
    if (report.stage == Stage::started) {
        m_followed.insert(report.id, Followed{.peer = report.peer,
                                              .expectedBytes = report.expectedBytes,
                                              .receivedBytes = report.receivedBytes});
        if (m_trustedSenders.isTrusted(report.peer, TrustedSenders::Clock::now()))
            announce(report.id);
        return;
    }
    // Reports for a request already taken, failed or ended are ignored.
    const auto found = m_followed.find(report.id);
    if (found == m_followed.end())
        return;
    const TransferId id = found->id;
    // Any stage other than started or failed counts as progress.
    if (report.stage != Stage::failed) {
        found->receivedBytes = report.receivedBytes;
        if (found->announced())
            Q_EMIT progressed(id, report.receivedBytes);
        return;
    }
    m_followed.erase(found);
    // An unannounced request emitted no started, so it ends silently.
    if (id == 0)
        return;
    // A body that is no envelope cannot be the phone's: it leaves no trace.
    if (report.failure == TransferProgress::Failure::notAnEnvelope)
        Q_EMIT finished(id);
    else
        Q_EMIT failed(id);
}

void ArrivingTransfers::announce(TransferId receiverTransfer)
{
    Followed& transfer = m_followed[receiverTransfer];
    if (transfer.announced())
        return;
    // Ids start at 1, which keeps 0 meaning unannounced.
    transfer.id = ++m_lastId;
    // A handoff arriving is what someone waits for; background work stands aside.
    transfer.busy = m_foreground.hold();
    Q_EMIT started(transfer.id, transfer.expectedBytes, TransportChannel::localWifi);
    // Bytes that arrived before the announcement are reported at once: announced at 3 MB received,
    // it emits started and then progressed with 3 MB.
    if (transfer.receivedBytes > 0)
        Q_EMIT progressed(transfer.id, transfer.receivedBytes);
}

std::optional<TransferId> ArrivingTransfers::take(TransferId receiverTransfer)
{
    const auto found = m_followed.constFind(receiverTransfer);
    if (found == m_followed.cend())
        return std::nullopt;
    const TransferId id = found->id;
    m_followed.erase(found);
    if (id == 0)
        return std::nullopt;
    return id;
}

void ArrivingTransfers::vouchFor(const QHostAddress& sender)
{
    m_trustedSenders.vouch(sender, TrustedSenders::Clock::now());
    // Collected first, so that announcing, which writes to the table, does not run while the table
    // is being iterated.
    QList<TransferId> waiting;
    for (auto it = m_followed.cbegin(); it != m_followed.cend(); ++it)
        if (!it->announced() && it->peer == sender)
            waiting.append(it.key());
    for (const TransferId receiverTransfer : std::as_const(waiting))
        announce(receiverTransfer);
}

void ArrivingTransfers::endAll()
{
    // The table is emptied before any signal, so slots that call report or take find nothing; the
    // holds go when the local copy is destroyed.
    const auto followed = std::exchange(m_followed, {});
    for (const Followed& transfer : followed)
        if (transfer.announced())
            Q_EMIT finished(transfer.id);
}

} // namespace vellumtide
