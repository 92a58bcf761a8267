#pragma once

// Envelopes as the phone makes them, for tests that deliver handoffs to a coordinator.

#include "model/HandoffKind.h"
#include "model/Identifiers.h"
#include "model/PairingConfig.h"
#include "model/WireEnvelope.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumtide::test {

struct Seal
{
    HandoffKind kind = HandoffKind::text;
    QByteArray plaintext;
    std::optional<QString> mimeType;
    std::optional<QString> filename;
    QString id = newIdentifier();
};

// The envelope of `seal`, its payload sealed with `config`'s key, sent now.
WireEnvelope sealFor(const PairingConfig& config, const Seal& seal);

} // namespace vellumtide::test
