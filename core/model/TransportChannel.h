#pragma once

#include "model/RawValue.h"

namespace vellumtide {

// The transport that delivered an item. Never sent on the wire.
enum class TransportChannel { localWifi, cloudRelay };

template <>
struct RawValueTable<TransportChannel>
{
    static constexpr std::array cases{TransportChannel::localWifi, TransportChannel::cloudRelay};
    static constexpr std::array<std::string_view, 2> raw{"LOCAL", "RELAY"};
};

} // namespace vellumtide
