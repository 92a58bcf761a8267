#pragma once

// Internal to the library: which large local requests the coordinator shows while they
// arrive.

#include "clipboard/ActivityGate.h"
#include "coordination/TrustedSenders.h"
#include "model/TransferId.h"
#include "model/TransportChannel.h"
#include "transport/TransferProgress.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <optional>

namespace vellumtide {

// Follows the receiver's reports of large requests and announces those from a peer address
// an envelope opened from lately; a request from another address is announced once such an
// envelope opens while it still arrives. Announced transfers get ids of their own and hold
// `foreground` until they end. Lives on the coordinator's thread.
class ArrivingTransfers final : public QObject
{
    Q_OBJECT

public:
    ArrivingTransfers(ActivityGate foreground, std::chrono::milliseconds trustHorizon);

    // A report of the current receiver.
    void report(const TransferProgress& report);
    // The announced transfer whose envelope the receiver handed over, leaving the table.
    std::optional<TransferId> take(TransferId receiverTransfer);
    // An envelope from `sender` opened: its requests under way are worth showing now.
    void vouchFor(const QHostAddress& sender);
    // Ends every transfer followed: the receiver that reported them is gone.
    void endAll();
    // The pairing changed: who sent envelopes under the old one says nothing now.
    void forgetSenders() { m_trustedSenders.clear(); }

Q_SIGNALS:
    void started(TransferId id, qint64 expectedBytes, TransportChannel channel);
    void progressed(TransferId id, qint64 receivedBytes);
    void failed(TransferId id);
    void finished(TransferId id);

private:
    void announce(TransferId receiverTransfer);

    // By the id the receiver gave them. Requests from peers not vouched for are followed
    // too, unannounced (no id, no hold), so that they can be announced once their peer is.
    struct Followed
    {
        TransferId id = 0;
        ActivityGate::Hold busy;
        QHostAddress peer;
        qint64 expectedBytes = 0;
        qint64 receivedBytes = 0;
        bool announced() const { return id != 0; }
    };
    QHash<TransferId, Followed> m_followed;
    TrustedSenders m_trustedSenders;
    TransferId m_lastId = 0;
    ActivityGate m_foreground;
};

} // namespace vellumtide
