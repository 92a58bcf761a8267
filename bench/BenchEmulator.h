#pragma once

// The project's relay emulator as the benchmarks run it, one per benchmark process: where a
// coordinator's relay client signs up and follows its inbox, and where the relay scenario
// PUTs the phone's envelopes. Its keep-alive events are spread an hour apart so that they
// stay out of every measuring window, and what it writes on standard error shows with the
// benchmark's own. Main thread only.

#include "model/Result.h"
#include "support/RelayEmulatorProcess.h"

#include <QString>

namespace vellumtide::bench {

Result<void, QString> startBenchEmulator(devkit::RelayEmulatorProcess& emulator);

} // namespace vellumtide::bench
