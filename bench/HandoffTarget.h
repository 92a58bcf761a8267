#pragma once

// What a local-handoff scenario runs against: something that listens on loopback, takes one
// HTTP request carrying a WireEnvelope, and reports the moment the handoff counts as arrived.

#include "model/Result.h"

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace vellumtide::bench {

using Clock = std::chrono::steady_clock;

// One handoff as a target saw it. `stages` are intermediate moments, in the order they
// happened, for the breakdown of where the time went.
struct Arrival
{
    QString id;
    Clock::time_point at;
    bool accepted = true;
    // The file the target wrote for an image, when it writes one; checked after timing.
    QString filePath;
    std::vector<std::pair<const char*, Clock::time_point>> stages;
};

class HandoffTarget
{
public:
    // Called once per handoff, on any thread, at the moment the handoff counts as arrived.
    using ArrivalHandler = std::function<void(Arrival)>;

    virtual ~HandoffTarget() = default;

    // Starts listening on loopback; returns the port. Called once, on the main thread.
    virtual Result<quint16, QString> start(ArrivalHandler onArrival) = 0;

    // Short name used in the results ("reference", "receiver", "pipeline", ...).
    virtual QString name() const = 0;

    // Whether an image handoff ends with the image written to a file.
    virtual bool writesImages() const = 0;
};

} // namespace vellumtide::bench
