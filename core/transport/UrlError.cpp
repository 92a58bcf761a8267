#include "transport/UrlError.h"

namespace vellumtide {

Error toError(UrlError error)
{
    const auto make = [error](const char* description) {
        return Error{errordomain::url, static_cast<int>(error), QString::fromLatin1(description)};
    };
    switch (error) {
    case UrlError::unknown:
        return make("unknown error");
    case UrlError::cancelled:
        return make("cancelled");
    case UrlError::badUrl:
        return make("bad URL");
    case UrlError::timedOut:
        return make("The request timed out.");
    case UrlError::unsupportedUrl:
        return make("unsupported URL");
    case UrlError::cannotFindHost:
        return make("A server with the specified hostname could not be found.");
    case UrlError::cannotConnectToHost:
        return make("Could not connect to the server.");
    case UrlError::networkConnectionLost:
        return make("The network connection was lost.");
    case UrlError::badServerResponse:
        return make("bad server response");
    case UrlError::userAuthenticationRequired:
        return make("user authentication required");
    case UrlError::secureConnectionFailed:
        return make(
            "An SSL error has occurred and a secure connection to the server cannot be made.");
    }
    return make("unknown error");
}

} // namespace vellumtide
