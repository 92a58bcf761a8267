#pragma once

#include "FaultInjector.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "TokenRegistry.h"

#include <QString>

#include <optional>

namespace vellumtide::emulator {

// POST /v1/accounts:signUp?key=K — the anonymous sign-up of the authentication service.
// Answers {"kind","idToken","refreshToken","expiresIn","localId"} with "expiresIn" the
// token lifetime in seconds as a string. Failures use the service's error object
// {"error":{"code","message","errors":[{"message","domain","reason"}],"status"}}:
// a missing or empty key is 403 PERMISSION_DENIED, a key other than the configured one
// 400 INVALID_ARGUMENT.
class SignUpEndpoint final
{
public:
    static constexpr QByteArrayView path = "/v1/accounts:signUp";

    SignUpEndpoint(std::optional<QString> requiredApiKey, TokenRegistry& tokens,
                   FaultInjector& faults);

    HttpResponse handle(const HttpRequest& request);

    // The error object of the service for `status`, with `message` as its text.
    static HttpResponse errorResponse(int status, const QString& message);

private:
    std::optional<QString> m_requiredApiKey;
    TokenRegistry& m_tokens;
    FaultInjector& m_faults;
};

} // namespace vellumtide::emulator
