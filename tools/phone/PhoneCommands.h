#pragma once

#include "HttpExchange.h"
#include "OutgoingMessage.h"
#include "PhoneOptions.h"
#include "PhoneState.h"
#include "ToolError.h"
#include "model/PairingConfig.h"
#include "model/Result.h"

namespace vellumtide::phone {

// Runs one command of the tool to its end. Results go to standard output, notes and
// progress to standard error.
class PhoneCommands final
{
public:
    explicit PhoneCommands(const PhoneOptions& options);

    Result<void, ToolError> run();

private:
    Result<void, ToolError> pair();
    Result<void, ToolError> discover();
    Result<void, ToolError> send();
    Result<void, ToolError> inbox();

    // Seals the message as this phone, delivers it by the chosen route (relay, given
    // address, or the discovered desktop) and prints the answer; a status outside 200-299
    // is ExitCode::rejected.
    Result<void, ToolError> deliver(const PairingConfig& pairing, const PhoneIdentity& identity,
                                    const OutgoingMessage& message);

    const PhoneOptions& m_options;
    PhoneState m_state;
    HttpExchange m_http;
};

} // namespace vellumtide::phone
