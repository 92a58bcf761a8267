#include "views/SendFailureText.h"

#include "transport/UrlError.h"

#include <QCoreApplication>

namespace vellumtide {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SendFailureText", text);
}

} // namespace

QString sendFailureText(const Error& error)
{
    if (error.domain != errordomain::url) {
        return error.description;
    }
    switch (static_cast<UrlError>(error.code)) {
    case UrlError::badServerResponse:
    case UrlError::userAuthenticationRequired:
        return tr("The relay refused the request.");
    case UrlError::badUrl:
    case UrlError::unsupportedUrl:
        return tr("The relay's address is not valid. Check the settings.");
    case UrlError::cancelled:
        return tr("The send was cancelled.");
    case UrlError::unknown:
    case UrlError::timedOut:
    case UrlError::cannotFindHost:
    case UrlError::cannotConnectToHost:
    case UrlError::networkConnectionLost:
    case UrlError::secureConnectionFailed:
        break;
    }
    return tr("Can't reach the relay. Check the internet connection.");
}

} // namespace vellumtide
