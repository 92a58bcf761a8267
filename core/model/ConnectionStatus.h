#pragma once

#include "model/RawValue.h"

namespace vellumtide {

// The link state the coordinator publishes; the raw value is the label users see.
enum class ConnectionStatus { unpaired, localReady, cloudRelay, offline };

template <>
struct RawValueTable<ConnectionStatus>
{
    static constexpr std::array cases{ConnectionStatus::unpaired, ConnectionStatus::localReady,
                                      ConnectionStatus::cloudRelay, ConnectionStatus::offline};
    static constexpr std::array<std::string_view, 4> raw{"Not Paired", "Local Wi-Fi", "Cloud Relay",
                                                         "Waiting"};
};

} // namespace vellumtide
