/*
 * Maps a failed send's error to the sentence the send button shows. The coordinator's own codes
 * and the URL error codes each get a translated sentence, and any other domain falls back to the
 * error's own description. The connection-level URL failures share one "can't reach the relay"
 * sentence.
 */
#include "views/SendFailureText.h"

#include "coordination/HandoffCoordinator.h"
#include "transport/UrlError.h"

#include <QCoreApplication>

namespace vellumtide {

namespace {

// The context translators find this file's texts under.
class SendFailureWords
{
    Q_DECLARE_TR_FUNCTIONS(SendFailureWords)
};

} // namespace

QString sendFailureText(const Error& error)
{
    if (error.domain == errordomain::vellumtide) {
        // The switch has no default, so an unlisted code leaves it and falls through to the
        // description below.
        switch (static_cast<HandoffCoordinator::ErrorCode>(error.code)) {
        case HandoffCoordinator::clipboardEmpty:
            return SendFailureWords::tr("Clipboard has no text or link.");
        case HandoffCoordinator::notPaired:
            return SendFailureWords::tr("Not paired yet.");
        case HandoffCoordinator::relayNotSetUp:
            return SendFailureWords::tr(
                "The cloud relay is not set up. Add its web API key to Vellumtide.conf ([relay] "
                "webApiKey), then rotate the pairing key.");
        }
        // A code this program does not know: the library's own words.
        return error.description;
    }
    if (error.domain != errordomain::url) {
        return error.description;
    }
    // The cases that break here, and any value the switch does not list, reach the generic
    // unreachable-relay sentence after the switch.
    switch (static_cast<UrlError>(error.code)) {
    case UrlError::badServerResponse:
    case UrlError::userAuthenticationRequired:
        return SendFailureWords::tr("The relay refused the request.");
    case UrlError::badUrl:
    case UrlError::unsupportedUrl:
        return SendFailureWords::tr("The relay's address is not valid. Check the settings.");
    case UrlError::cancelled:
        return SendFailureWords::tr("The send was cancelled.");
    case UrlError::unknown:
    case UrlError::timedOut:
    case UrlError::cannotFindHost:
    case UrlError::cannotConnectToHost:
    case UrlError::networkConnectionLost:
    case UrlError::secureConnectionFailed:
        break;
    }
    return SendFailureWords::tr("Can't reach the relay. Check the internet connection.");
}

} // namespace vellumtide
