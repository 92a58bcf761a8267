#pragma once

// The reference of the relay scenario: the library's RealtimeRelayClient alone, following
// the inbox on a relay emulator of its own. An envelope counts as arrived when the client
// hands it to onEnvelope on its own thread, before anything (decryption, clipboard,
// history) is done with it.

#include "BenchEmulator.h"
#include "RelayTarget.h"
#include "transport/RealtimeRelayClient.h"

#include <QByteArray>

#include <memory>

namespace vellumtide::bench {

class RelayClientTarget final : public RelayTarget
{
public:
    explicit RelayClientTarget(QByteArray key);
    ~RelayClientTarget() override;

    Result<RelayEndpoint, QString> startRelay(HandoffTarget::ArrivalHandler onArrival) override;

private:
    const QByteArray m_key;
    devkit::RelayEmulatorProcess m_emulator;
    HandoffTarget::ArrivalHandler m_onArrival;
    // Last, so that it goes first: its thread stops before the emulator does.
    std::unique_ptr<RealtimeRelayClient> m_client;
};

} // namespace vellumtide::bench
