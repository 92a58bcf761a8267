#pragma once

// What the relay scenario runs against: something that follows a pair's inbox on its own
// relay emulator and reports each envelope the phone PUTs there at the moment it counts as
// arrived.

#include "HandoffTarget.h"
#include "model/Result.h"

#include <QByteArray>
#include <QString>

namespace vellumtide::bench {

// Where the phone puts its envelopes, and how it seals them.
struct RelayEndpoint
{
    quint16 emulatorPort = 0;
    QString pairId;
    QByteArray key;
};

class RelayTarget
{
public:
    virtual ~RelayTarget() = default;

    // Starts the emulator and the inbox's follower; returns once the follower's event
    // stream is open. `onArrival` is called once per envelope, on any thread. Main thread.
    virtual Result<RelayEndpoint, QString> startRelay(HandoffTarget::ArrivalHandler onArrival) = 0;
};

} // namespace vellumtide::bench
