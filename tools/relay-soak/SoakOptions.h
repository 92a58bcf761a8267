#pragma once

#include "model/Result.h"
#include "support/BoundedCommandLine.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vellumtide::soak {

using devkit::OptionsError;

// The driver's command line. Counts left unset scale with `count`.
struct SoakOptions
{
    int count = 10'000;   // fresh envelopes the phone writes
    quint32 seed = 0;     // of every random choice; printed so a run can be repeated
    QString emulatorPath; // the relay emulator binary
    std::chrono::milliseconds keepAlive{250};  // the emulator's keep-alive interval
    std::chrono::milliseconds retryPause{100}; // the relay client's pause after a failure
    int staleCount = 0;                        // envelopes stamped 11 minutes ago: none may arrive
    int duplicateCount = 0; // envelopes with an id that already arrived: none may arrive
    int restarts = 0;       // emulator restarts, spread over the run
    int maxBurst = 200;     // envelopes written in one go, at most
    int parallelWrites = 4; // PUTs in flight at once
    int maxBacklog = 400;   // written but not yet arrived before the next burst waits
    std::chrono::seconds timeLimit{3600}; // the whole run, after which it fails

    static Result<SoakOptions, OptionsError> parse(const QStringList& arguments);
};

} // namespace vellumtide::soak
