#pragma once

#include "model/Error.h"

namespace vellumtide {

// Failures of HTTP exchanges, with the URL-loading codes the phone side uses too
// (domain errordomain::url).
enum class UrlError : int
{
    unknown = -1,
    cancelled = -999,
    badUrl = -1000,
    timedOut = -1001,
    unsupportedUrl = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    badServerResponse = -1011,
    userAuthenticationRequired = -1013,
    secureConnectionFailed = -1200,
};

// The same failure as a general library error, with its standard description.
Error toError(UrlError error);

} // namespace vellumtide
