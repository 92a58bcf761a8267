// The pairing file reader.

#include "model/PairingConfig.h"

#include <cstdint>
#include <cstdlib>

using namespace vellumtide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto config = PairingConfig::fromJson(json);
    if (config && PairingConfig::fromJson(config->toJson()) != config)
        std::abort();
    return 0;
}
