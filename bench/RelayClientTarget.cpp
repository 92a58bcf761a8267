#include "RelayClientTarget.h"

#include "crypto/PairingKey.h"
#include "model/PairingConfig.h"

namespace vellumtide::bench {

namespace {

const QString apiKey = QStringLiteral("bench-api-key");
constexpr auto relayStartTimeout = std::chrono::seconds(10);

} // namespace

RelayClientTarget::RelayClientTarget(QByteArray key)
    : m_key(std::move(key))
{}

RelayClientTarget::~RelayClientTarget() = default;

Result<RelayEndpoint, QString>
RelayClientTarget::startRelay(HandoffTarget::ArrivalHandler onArrival)
{
    if (auto started = startBenchEmulator(m_emulator); !started)
        return Unexpected{started.error()};
    PairingConfig pairing = createPairing(m_emulator.baseUrl().toString(), apiKey);
    pairing.pairingKeyB64 = QString::fromLatin1(m_key.toBase64());

    m_onArrival = std::move(onArrival);
    m_client = std::make_unique<RealtimeRelayClient>(pairing, m_emulator.baseUrl().toString());
    m_client->startListening([](bool) {},
                             [this](const WireEnvelope& envelope) {
                                 Arrival arrival;
                                 arrival.at = Clock::now();
                                 arrival.id = envelope.id;
                                 m_onArrival(std::move(arrival));
                             });
    if (auto following = m_emulator.waitForStreams(1, relayStartTimeout); !following)
        return Unexpected{following.error()};
    return RelayEndpoint{m_emulator.port(), pairing.pairId, m_key};
}

} // namespace vellumtide::bench
