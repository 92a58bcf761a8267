// Latency of the relay path on loopback: from the moment a PUT of an envelope into the
// desktop inbox is sent to the emulator until RealtimeRelayClient hands the envelope to
// onEnvelope. Envelopes go one at a time; each is measured on its own.
//
//   bench_relay [count] [payload bytes]      (defaults: 1000 envelopes, 64-byte payloads)

#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"
#include "model/PairingConfig.h"
#include "support/RelayEmulatorProcess.h"
#include "support/SendAndAwait.h"
#include "transport/RealtimeRelayClient.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vellumtide;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock as nanoseconds since its own epoch. Only differences mean anything, and
// the send stamp and the receive stamp both come from here, so subtracting one from the other
// gives the latency.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<qint64> sorted, double fraction)
{
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // toInt yields 0 for non-numeric text, so a bad count is caught by the check below rather than
    // running zero envelopes.
    const int count = arguments.size() > 1 ? arguments[1].toInt() : 1000;
    const qsizetype payloadBytes = arguments.size() > 2 ? arguments[2].toLongLong() : 64;
    // A zero-byte payload is allowed; only negative sizes and non-positive counts are refused.
    if (count <= 0 || payloadBytes < 0) {
        std::fprintf(stderr, "usage: bench_relay [count] [payload bytes]\n");
        return 2;
    }

    devkit::RelayEmulatorProcess emulator;
    if (!emulator.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(emulator.errorString()));
        return 1;
    }
    const QString base = emulator.baseUrl().toString();
    const PairingConfig config = createPairing(base, QStringLiteral("bench-key"));

    // Atomic so the stamp written before each PUT can be read inside the envelope callback without
    // a data race, whichever thread that callback runs on.
    std::vector<std::atomic<qint64>> sentAt(static_cast<std::size_t>(count));
    // -1 marks a slot whose envelope has not arrived yet.
    std::vector<qint64> latencies(static_cast<std::size_t>(count), -1);
    std::atomic<int> delivered{0};
    std::atomic<bool> connected{false};

    RealtimeRelayClient client(config, base);
    // The first callback tracks connection state for the wait below; the second fires once per
    // delivered envelope.
    client.startListening(
        [&](bool up) {
            connected = up;
            devkit::wakeMainThread();
        },
        [&](const WireEnvelope& envelope) {
            const qint64 at = nowNs();
            // The envelope number travels in senderId, which the send loop sets to i. Ids outside
            // [0, count) are dropped and not counted as delivered.
            const int index = envelope.senderId.toInt();
            if (index < 0 || index >= count)
                return;
            latencies[static_cast<std::size_t>(index)] =
                at - sentAt[static_cast<std::size_t>(index)].load();
            // Incremented only after the latency is stored, so once the main loop sees the count
            // pass i, slot i is already filled.
            ++delivered;
            devkit::wakeMainThread();
        });
    // Nothing is sent until the client reports it is connected, so connection setup never falls
    // into the first measurement.
    if (!devkit::awaitEvents([&] { return connected.load(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the client did not connect\n");
        return 1;
    }

    const QByteArray payload(payloadBytes, 'p');
    const QByteArray key = *pairingKeyOf(config);
    // Each envelope is written under its own id in the desktop inbox.
    const QString inbox = QStringLiteral("/pairs/%1/inbox/mac/").arg(config.pairId);
    for (int i = 0; i < count; ++i) {
        // Built before the clock starts: only the relay path is measured.
        WireEnvelope header;
        header.senderId = QString::number(i);
        const auto sealed = sealEnvelope(std::move(header), payload, key);
        if (!sealed) {
            std::fprintf(stderr, "sealing failed: %s\n", qPrintable(sealed.error().description));
            return 1;
        }
        const WireEnvelope& envelope = *sealed;
        const QByteArray json = envelope.toJson();

        // The stamp is taken after sealing and JSON encoding and just before the PUT, so only the
        // relay path is timed.
        sentAt[static_cast<std::size_t>(i)] = nowNs();
        if (!emulator.database("PUT", inbox + envelope.id, json).ok()) {
            std::fprintf(stderr, "the emulator refused envelope %d\n", i);
            return 1;
        }
        // The next envelope waits until envelope i has arrived, which keeps exactly one in flight.
        // Each one has 30 s before the run aborts.
        if (!devkit::awaitEvents([&] { return delivered.load() > i; }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "envelope %d was not delivered\n", i);
            return 1;
        }
    }

    // Sorted for the percentiles. Every slot is filled by now, because each envelope was awaited.
    std::sort(latencies.begin(), latencies.end());
    double total = 0;
    for (qint64 latency : latencies)
        total += static_cast<double>(latency);
    std::printf("relay PUT -> onEnvelope, %d envelopes of %lld payload bytes on loopback\n", count,
                static_cast<long long>(payloadBytes));
    // The mean is the summed nanoseconds divided by count, then by 1e6 to give ms.
    std::printf("  median %.3f ms   p99 %.3f ms   mean %.3f ms   max %.3f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                total / static_cast<double>(count) / 1e6, percentile(latencies, 1.0));
    return 0;
}
