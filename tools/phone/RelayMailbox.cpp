/*
 * Talks to the relay database through its REST form. Each public call goes through request(),
 * which signs in through FirebaseAuthClient, registers the phone as a member once per object, then
 * sends one HTTP request with the id token in the URL. m_isMember is set only after the membership
 * PUT succeeds, so a refused or failed registration is tried again on the next call. The inbox
 * read wraps the GET body as a stream event so that RTDBEventParser can turn it into envelopes.
 */
#include "RelayMailbox.h"

#include "transport/RTDBEventParser.h"

#include <QFuture>
#include <QNetworkRequest>

namespace vellumtide::phone {

namespace {

// A database read of the whole location has the form of a stream's first event.
constexpr QStringView wholeLocationEvent = u"put";

ToolError relayRefused(const QString& what, const HttpAnswer& answer)
{
    return ToolError{ExitCode::rejected,
                     QStringLiteral("the relay refused %1: %2").arg(what, answer.summary())};
}

} // namespace

RelayMailbox::RelayMailbox(const PairingConfig& pairing, const QString& authBaseUrl,
                           HttpExchange& http)
    : m_pairId(pairing.pairId)
    , m_baseUrl(pairing.rtdbUrl)
    , m_auth(pairing.firebaseApiKey, authBaseUrl)
    , m_http(http)
{
    // Trailing slashes are stripped so that url() never produces "//pairs"; a base ending in two
    // slashes loses both.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

Result<HttpAnswer, ToolError> RelayMailbox::postToDesktop(const WireEnvelope& envelope)
{
    // PUT at a key taken from envelope.id, so sending the same id twice overwrites the same entry.
    return request("PUT", {u"inbox", u"mac", envelope.id}, envelope.toJson());
}

Result<QList<WireEnvelope>, ToolError> RelayMailbox::phoneInbox()
{
    const auto answer = request("GET", {u"inbox", u"android"});
    if (!answer)
        return Unexpected{answer.error()};
    // A non-2xx status becomes rejected; a request that got no answer keeps HttpExchange's error
    // and code.
    if (!answer->succeeded())
        return Unexpected{relayRefused(QStringLiteral("reading the inbox"), *answer)};
    // Example: a body {"m1":{...}} becomes {"path":"/","data":{"m1":{...}}}, the shape of the
    // "put" event that opens a stream, which the parser already understands.
    const QByteArray event = QByteArrayLiteral("{\"path\":\"/\",\"data\":") + answer->body + '}';
    return RTDBEventParser::parseEnvelopes(wholeLocationEvent, event);
}

Result<void, ToolError> RelayMailbox::removeFromPhoneInbox(const QString& id)
{
    const auto answer = request("DELETE", {u"inbox", u"android", id});
    if (!answer)
        return Unexpected{answer.error()};
    if (!answer->succeeded())
        return Unexpected{relayRefused(QStringLiteral("deleting %1").arg(id), *answer)};
    return {};
}

Result<FirebaseAuthSession, ToolError> RelayMailbox::session()
{
    // The client works on a thread of its own; this thread has nothing to do meanwhile.
    QFuture<FirebaseAuthClient::SessionResult> future = m_auth.validSession();
    // Blocks until the sign-in ends; a cancelled future or one with no result counts as
    // unreachable.
    future.waitForFinished();
    if (future.isCanceled() || future.resultCount() == 0)
        return Unexpected{
            ToolError{ExitCode::unreachable, QStringLiteral("the relay sign-in did not finish")}};
    const FirebaseAuthClient::SessionResult result = future.result();
    // The client's error description and code both go into the message.
    if (!result)
        return Unexpected{
            ToolError{ExitCode::unreachable, QStringLiteral("the relay sign-in failed: %1 (%2)")
                                                 .arg(result.error().description)
                                                 .arg(result.error().code)}};
    return result.value();
}

Result<HttpAnswer, ToolError> RelayMailbox::request(const QByteArray& method,
                                                    std::initializer_list<QStringView> segments,
                                                    const QByteArray& body)
{
    const auto signedIn = session();
    if (!signedIn)
        return Unexpected{signedIn.error()};
    // The database's rules admit members only; the desktop registers the same way.
    if (!m_isMember) {
        // Registration is a PUT of true at members/<localId>, signed with the same token as the
        // request that follows.
        QNetworkRequest membership(url({u"members", signedIn->localId}, signedIn->idToken));
        membership.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/json"));
        const auto registered = m_http.send("PUT", membership, QByteArrayLiteral("true"));
        if (!registered)
            return Unexpected{registered.error()};
        if (!registered->succeeded())
            return Unexpected{relayRefused(QStringLiteral("the membership"), *registered)};
        m_isMember = true;
    }
    QNetworkRequest request(url(segments, signedIn->idToken));
    // Only requests with a body get the JSON content type; GET and DELETE go without it.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    return m_http.send(method, request, body);
}

QUrl RelayMailbox::url(std::initializer_list<QStringView> segments, const QString& token) const
{
    // Each segment is percent-encoded on its own, so a "/" inside an id stays within one segment.
    // Example: pair "p1" and segments inbox, mac, "m 1" give
    // <base>/pairs/p1/inbox/mac/m%201.json?auth=<encoded token>; StrictMode then parses the
    // already encoded text.
    QByteArray path = m_baseUrl.toUtf8() + "/pairs/" + QUrl::toPercentEncoding(m_pairId);
    for (QStringView segment : segments)
        path += '/' + QUrl::toPercentEncoding(segment.toString());
    path += ".json?auth=" + QUrl::toPercentEncoding(token);
    return QUrl::fromEncoded(path, QUrl::StrictMode);
}

} // namespace vellumtide::phone
