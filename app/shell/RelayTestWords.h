#pragma once

#include "transport/RelayConnectionTest.h"

#include <QString>

namespace vellumtide {

// What the Preferences window says about one try of a relay: what worked, or which step
// failed and what to change.
QString describeRelayTest(const RelayTestReport& report, const RelayTarget& target);

} // namespace vellumtide
