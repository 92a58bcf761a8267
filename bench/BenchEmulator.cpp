#include "BenchEmulator.h"

#include <chrono>

namespace vellumtide::bench {

namespace {

// An hour between keep-alive events: none falls into a benchmark's window.
constexpr auto keepAliveInterval = std::chrono::hours(1);

} // namespace

Result<void, QString> startBenchEmulator(devkit::RelayEmulatorProcess& emulator)
{
    emulator.setForwardErrorOutput(true);
    return emulator.start({QStringLiteral("--keepalive-ms"),
                           QString::number(std::chrono::milliseconds(keepAliveInterval).count())});
}

} // namespace vellumtide::bench
