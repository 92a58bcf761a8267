/*
 * Turns one RelayTestReport into a single translated sentence for the Preferences window. On
 * success, the wording depends on whether a pair is known and how many inbox messages wait. On
 * failure, the sentence is chosen by the step that failed. A network error in the URL domain
 * becomes a short phrase through unreachable, and an HTTP answer from the database goes through
 * databaseRefusal.
 */
#include "shell/RelayTestWords.h"

#include "transport/UrlError.h"

#include <QCoreApplication>

namespace vellumtide {

namespace {

// The context translators find this file's texts under.
class RelayTestText
{
    // Q_DECLARE_TR_FUNCTIONS gives this class a static tr() with "RelayTestText" as its context,
    // which groups these texts for translators without making a QObject.
    Q_DECLARE_TR_FUNCTIONS(RelayTestText)
};

// Why a service could not be reached, in a few words.
QString unreachable(const Error& error)
{
    // Only URL-domain errors with one of the five listed codes get a phrase of their own.
    if (error.domain == errordomain::url) {
        switch (static_cast<UrlError>(error.code)) {
        case UrlError::cannotConnectToHost:
            return RelayTestText::tr("nothing answers there (connection refused)");
        case UrlError::cannotFindHost:
            return RelayTestText::tr("its host name is not known");
        case UrlError::timedOut:
            return RelayTestText::tr("it did not answer in time");
        case UrlError::secureConnectionFailed:
            return RelayTestText::tr("no secure connection could be made");
        case UrlError::badUrl:
            return RelayTestText::tr("the address is not usable");
        default:
            break;
        }
    }
    // Any other code or domain falls back to the error's own description, which this file does not
    // translate.
    return error.description;
}

// `what` is an already translated verb phrase. The status text carries the service's message when
// there is one, so a 401 with the message "Permission denied" reads "401: Permission denied".
QString databaseRefusal(const RelayTestReport& report, const QString& what)
{
    QString status = QString::number(report.httpStatus);
    if (!report.serviceMessage.isEmpty())
        status += u": "_qs + report.serviceMessage;
    if (report.httpStatus == 401)
        return RelayTestText::tr(
                   "Signed up, but the database refused to %1 (HTTP %2). Deploy the rules of "
                   "share/firebase/database.rules.json, which let the pair's members in.")
            .arg(what, status);
    // The 404 sentence uses only the status and leaves `what` out, since the problem is the URL
    // rather than the action.
    if (report.httpStatus == 404)
        return RelayTestText::tr(
                   "Signed up, but there is no Realtime Database at this URL (HTTP %1). Copy "
                   "the URL from the Firebase console.")
            .arg(status);
    return RelayTestText::tr("Signed up, but the database answered HTTP %1 when asked to %2.")
        .arg(status, what);
}

} // namespace

QString describeRelayTest(const RelayTestReport& report, const RelayTarget& target)
{
    if (report.succeeded()) {
        // An empty pairId means only the sign-up was tried, so success here says nothing about the
        // database.
        if (target.pairId.isEmpty())
            return RelayTestText::tr("Signed up at %1. Pair a phone to try the database as well.")
                .arg(target.authBaseUrl);
        return report.waitingMessages == 0
                   ? RelayTestText::tr(
                         "Connected: signed up and read this computer's inbox (empty).")
                   : RelayTestText::tr(
                         "Connected: signed up and read this computer's inbox (messages "
                         "waiting: %1).")
                         .arg(report.waitingMessages);
    }
    // This is reached only when succeeded() is false, and the dereference relies on failedStep
    // holding a step in that case.
    switch (*report.failedStep) {
    case RelayTestReport::Step::signUp:
        // At sign-up, a userAuthenticationRequired URL error is read as a refused web API key;
        // every other sign-up failure is reported as an unreachable service.
        if (report.error.domain == errordomain::url &&
            report.error.code == static_cast<int>(UrlError::userAuthenticationRequired))
            return RelayTestText::tr(
                       "The sign-up service at %1 refused the web API key. Copy the key from "
                       "the Firebase project's settings and turn on the Anonymous sign-in "
                       "provider.")
                .arg(target.authBaseUrl);
        return RelayTestText::tr(
                   "Cannot reach the sign-up service at %1: %2. Check the sign-up base.")
            .arg(target.authBaseUrl, unreachable(report.error));
    case RelayTestReport::Step::membership:
        // A nonzero httpStatus means the database did answer, so the failure is a refusal; zero
        // means no HTTP answer came, and the network error is described instead.
        if (report.httpStatus != 0)
            return databaseRefusal(report, RelayTestText::tr("join the pair"));
        return RelayTestText::tr(
                   "Signed up, but cannot reach the relay database at %1: %2. Check the "
                   "database URL.")
            .arg(target.databaseUrl, unreachable(report.error));
    case RelayTestReport::Step::inbox:
        if (report.httpStatus != 0)
            return databaseRefusal(report, RelayTestText::tr("read the inbox"));
        return RelayTestText::tr("Joined the pair, but reading the inbox at %1 failed: %2.")
            .arg(target.databaseUrl, unreachable(report.error));
    }
    // This is reached only if failedStep holds a value outside the three steps handled above.
    return report.error.description;
}

} // namespace vellumtide
