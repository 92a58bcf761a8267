#pragma once

#include "model/TransferId.h"

#include <QHostAddress>
#include <QtGlobal>

namespace vellumtide {

// One report about a large request while the local receiver reads it. A request is
// reported from the moment its head has been accepted: started, then advanced now and
// then, and last either received (the body is complete and decoded as an envelope, which
// is handed over right after this report) or failed.
struct TransferProgress
{
    enum class Stage
    {
        started,
        advanced,
        received,
        failed
    };

    // Why a request ended without an envelope.
    enum class Failure
    {
        peerGone,     // closed or reset before its body was complete
        timedOut,     // silent, or slower than the receiver accepts
        refused,      // closed to make room for other peers
        notAnEnvelope // complete, but its body is not an envelope
    };

    TransferId id = 0;
    Stage stage = Stage::started;
    // The sending peer (IPv4 peers in their IPv4 form).
    QHostAddress peer;
    // Bytes of the body read so far, and the body's size from Content-Length.
    qint64 receivedBytes = 0;
    qint64 expectedBytes = 0;
    // Only for Stage::failed.
    Failure failure = Failure::peerGone;
};

} // namespace vellumtide
