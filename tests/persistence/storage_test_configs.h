#pragma once

#include "model/PairingConfig.h"

namespace vellumtide::test {

inline PairingConfig smallConfig()
{
    return PairingConfig{.protocolVersion = 1,
                         .pairId = QStringLiteral("11111111-2222-4333-8444-555555555555"),
                         .macId = QStringLiteral("66666666-7777-4888-8999-aaaaaaaaaaaa"),
                         .macName = QStringLiteral("Desk"),
                         .pairingKeyB64 =
                             QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
                         .rtdbUrl = QStringLiteral("https://example-rtdb.firebaseio.com"),
                         .firebaseApiKey = QStringLiteral("key"),
                         .pairedPhoneName = std::nullopt};
}

// Big enough that its write spans many pages, so a kill can land in the middle of it.
inline PairingConfig largeConfig()
{
    PairingConfig config = smallConfig();
    config.macName = QString(256 * 1024, u'x');
    config.pairedPhoneName = QStringLiteral("Pixel");
    return config;
}

} // namespace vellumtide::test
