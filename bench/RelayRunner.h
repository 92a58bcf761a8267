#pragma once

// Runs relay handoffs against a RelayTarget, one at a time, as the phone sends them: a
// small text envelope sealed with the pair's key, with a fresh id, PUT into the pair's
// desktop inbox on the emulator from a thread of its own while the main thread runs its
// event loop, until the target reports the arrival.

#include "LoopbackHttpClient.h"
#include "RelayTarget.h"
#include "support/SendAndAwait.h"

#include <chrono>
#include <memory>
#include <vector>

namespace vellumtide::bench {

class RelayRunner final
{
public:
    explicit RelayRunner(RelayTarget& target);
    ~RelayRunner();
    RelayRunner(const RelayRunner&) = delete;
    RelayRunner& operator=(const RelayRunner&) = delete;

    // Starts the target and signs the phone up with the emulator.
    Result<void, QString> start();

    // PUTs one envelope and waits for its arrival; returns the time from just before the
    // PUT's first byte to the arrival. Call it from main() itself, never from inside an
    // event.
    Result<std::chrono::nanoseconds, QString> deliver();

    // Writes `count` envelopes that decode but do not open (sealed under a key of no one's
    // pairing) into the desktop inbox, `perRequest` of them in each PATCH, as someone who
    // knows the pair's id can. Blocks the calling thread.
    Result<void, QString> writeJunk(qint64 count, qint64 perRequest);

    // Ends the follower's event stream on the emulator; it connects again at once and reads
    // the whole inbox in its first event.
    Result<void, QString> closeStreams();

private:
    RelayTarget& m_target;
    RelayEndpoint m_endpoint;
    QByteArray m_token;
    std::unique_ptr<LoopbackHttpClient> m_phone;
    qint64 m_sent = 0;
    devkit::ArrivalQueue<Arrival> m_arrivals;
};

} // namespace vellumtide::bench
