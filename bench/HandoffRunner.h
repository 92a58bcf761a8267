#pragma once

// Runs local handoffs against a target, one at a time: a sender thread writes the envelope
// on a loopback socket while the main thread runs its event loop, until the target reports
// the arrival. Every scenario that needs "deliver an envelope, wait for it to arrive" goes
// through deliver(), whatever the target.

#include "EnvelopeFile.h"
#include "EventMeter.h"
#include "HandoffTarget.h"
#include "ProcessStats.h"
#include "support/SendAndAwait.h"

#include <chrono>
#include <optional>
#include <vector>

namespace vellumtide::bench {

struct HandoffMeasurement
{
    // First byte written on the socket → the target's arrival.
    std::chrono::nanoseconds latency{0};
    // Each intermediate moment the target reported, since the first byte.
    std::vector<std::pair<const char*, std::chrono::nanoseconds>> stages;
    // The main thread's longest event from the first byte until shortly after the arrival.
    EventMeter::LongestEvent longestEvent;
    // Read right after the arrival, before anything else touches memory.
    ProcessStats::Memory memory;
    // Minor page faults of the whole process from the first byte to the arrival: each is a
    // page of memory touched for the first time since it was mapped.
    qint64 pageFaults = 0;
    // Request bytes on the wire: header and body.
    qint64 requestBytes = 0;
};

class HandoffRunner final
{
public:
    // The envelopes are sent in turn, one per handoff, from the first again after the last.
    HandoffRunner(EventMeter& meter, HandoffTarget& target, QList<EnvelopeFile> envelopes);
    ~HandoffRunner();
    HandoffRunner(const HandoffRunner&) = delete;
    HandoffRunner& operator=(const HandoffRunner&) = delete;

    Result<void, QString> start();

    // Delivers the envelope once, with a fresh id, and waits for its arrival; then checks a
    // written file against the plaintext's digest and removes it. Call it from main()
    // itself, never from inside an event: the stall meter times outermost events only.
    Result<HandoffMeasurement, QString> deliver();

private:
    EventMeter& m_meter;
    HandoffTarget& m_target;
    const QList<EnvelopeFile> m_envelopes;
    qsizetype m_sent = 0;
    quint16 m_port = 0;
    devkit::ArrivalQueue<Arrival> m_arrivals;
};

} // namespace vellumtide::bench
