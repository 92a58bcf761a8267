/*
 * Builds and sends the relay client's database requests under pairs/<pairId>, each answer arriving
 * on this object's thread. Most operations first get a session through validSession, build a
 * percent-encoded URL with requestUrl, and hand writes to sendWrite, which follows 307/308 answers
 * itself and gives the final reply to its completion once. Statuses feed noteStatus, whose count
 * of 401s in a row drives the doubling pause of retryPause, while a 401 on a write also forgets
 * that token's session. shutdown sets a flag that silences every later completion, detaches and
 * aborts running replies and destroys the authentication client; the network manager is only made
 * on the first request.
 */
#include "transport/RelayRequests.h"

#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"
#include "model/Identifiers.h"
#include "model/LogCategories.h"
#include "model/WireEnvelope.h"
#include "transport/HttpReplies.h"
#include "transport/RTDBEventParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace vellumtide {

namespace {

// Idle time allowed between bytes of an ordinary database request.
constexpr int kRequestTimeoutMs = 60'000;
// Idle time allowed on the event stream; the service sends keep-alive events well within it.
constexpr int kStreamTimeoutMs = 300'000;
// The value written at this user's members entry.
constexpr QByteArrayView kMemberValue = "true";
// The database's answer to a token it no longer accepts, or to rules that deny access.
constexpr int kUnauthorized = 401;
// Redirects a write follows before it counts as failed.
constexpr int kMaxWriteRedirects = 5;
// The longest pause after refusals in a row.
constexpr std::chrono::milliseconds kMaxRefusedPause = std::chrono::minutes(5);

QByteArray trimmedBaseUrl(const QString& rtdbUrl)
{
    QByteArray base = rtdbUrl.toUtf8();
    qsizetype begin = 0;
    qsizetype end = base.size();
    while (begin < end && base.at(begin) == '/')
        ++begin;
    while (end > begin && base.at(end - 1) == '/')
        --end;
    return base.sliced(begin, end - begin);
}

bool isRepeatableRedirect(int status)
{
    // Only these keep the method and the body.
    return status == 307 || status == 308;
}

// Shared by every write completion so that PUT, PATCH and DELETE judge a reply the same way.
Result<void, Error> writeOutcome(const QNetworkReply& reply)
{
    return http::replyOutcome(reply, UrlError::badServerResponse);
}

} // namespace

// m_baseUrl reads m_config after it has been moved in, which holds only because m_config is
// declared before m_baseUrl.
RelayRequests::RelayRequests(PairingConfig config, QString authBaseUrl, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_baseUrl(trimmedBaseUrl(m_config.rtdbUrl))
    , m_auth(std::make_unique<FirebaseAuthClient>(m_config.firebaseApiKey, std::move(authBaseUrl)))
{}

RelayRequests::~RelayRequests()
{
    // shutdown returns early when already called, so an explicit shutdown before destruction is
    // harmless.
    shutdown();
}

void RelayRequests::validSession(SessionDone done)
{
    // After shutdown the request is dropped and `done` is never called, so callers must not wait
    // on it.
    if (m_shutDown)
        return;
    // The continuation runs in this object's context; m_shutDown is checked again because a
    // session can arrive after shutdown.
    m_auth->validSession().then(
        this, [this, done = std::move(done)](FirebaseAuthClient::SessionResult session) {
            if (!m_shutDown)
                done(std::move(session));
        });
}

void RelayRequests::registerMembership(Done done)
{
    validSession([this, done = std::move(done)](FirebaseAuthClient::SessionResult session) {
        if (!session) {
            done(Unexpected{session.error()});
            return;
        }
        // An empty localId makes requestUrl fail with badUrl instead of writing at members itself.
        const auto url = requestUrl({u"members", session->localId}, session->idToken);
        if (!url) {
            done(Unexpected{url.error()});
            return;
        }
        putJson(*url, session->idToken, kMemberValue.toByteArray(), done);
    });
}

Result<QNetworkReply*, Error> RelayRequests::openInboxStream(const FirebaseAuthSession& session)
{
    // Uses the session the caller holds instead of fetching one, and returns at once; no finished
    // handler is attached here, so noting the stream's status is left to the caller.
    const auto url = requestUrl({u"inbox", u"mac"}, session.idToken);
    if (!url)
        return Unexpected{url.error()};
    QNetworkRequest request(*url);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream"));
    request.setTransferTimeout(kStreamTimeoutMs);
    return network().get(request);
}

void RelayRequests::deleteMacInboxMessage(const QString& id, std::function<void()> done)
{
    validSession([this, id, done = std::move(done)](FirebaseAuthClient::SessionResult session) {
        if (!session) {
            // Every failure path still calls done(), so a caller moving on to the next message is
            // never stuck; failures of the DELETE itself are only logged.
            done();
            return;
        }
        const auto url = requestUrl({u"inbox", u"mac", id}, session->idToken);
        if (!url) {
            done();
            return;
        }
        // With an empty body sendWrite sends no content type and no payload.
        sendWrite(QByteArrayLiteral("DELETE"), *url, session->idToken, {}, kMaxWriteRedirects,
                  [done](QNetworkReply& reply) {
                      if (auto outcome = writeOutcome(reply); !outcome) {
                          qCWarning(lcRelay, "could not delete a delivered message: %s",
                                    qUtf8Printable(outcome.error().description));
                      }
                      done();
                  });
    });
}

void RelayRequests::deleteMacInboxMessages(const QStringList& keys, std::function<void()> done)
{
    // {"k1":null,"k2":null,...}. A key with a slash would name a deeper location.
    QJsonObject nulls;
    // Empty keys and keys with a slash are skipped silently; keys "a", "" and "b/c" give the body
    // {"a":null}.
    for (const QString& key : keys) {
        if (!key.isEmpty() && !key.contains(u'/'))
            nulls.insert(key, QJsonValue::Null);
    }
    if (nulls.isEmpty()) {
        // When nothing is left, done runs synchronously, before any session or network work.
        done();
        return;
    }
    QByteArray body = QJsonDocument(nulls).toJson(QJsonDocument::Compact);
    validSession([this, body = std::move(body),
                  done = std::move(done)](FirebaseAuthClient::SessionResult session) {
        if (!session) {
            done();
            return;
        }
        const auto url = requestUrl({u"inbox", u"mac"}, session->idToken);
        if (!url) {
            done();
            return;
        }
        sendWrite(QByteArrayLiteral("PATCH"), *url, session->idToken, body, kMaxWriteRedirects,
                  [done](QNetworkReply& reply) {
                      if (auto outcome = writeOutcome(reply); !outcome) {
                          qCWarning(lcRelay, "could not clear messages that do not open: %s",
                                    qUtf8Printable(outcome.error().description));
                      }
                      done();
                  });
    });
}

void RelayRequests::sendToAndroid(HandoffKind kind, const QByteArray& plaintext, Done done)
{
    // Without a usable pairing key the send fails before any network work.
    const auto key = pairingKeyOf(m_config);
    if (!key) {
        done(Unexpected{toError(CryptoBoxError::invalidKeyLength)});
        return;
    }
    // Identity and time stamp are fixed before any network work.
    auto sealed = sealEnvelope(WireEnvelope{.protocolVersion = 1,
                                            .id = newIdentifier(),
                                            .kind = kind,
                                            .senderId = m_config.macId,
                                            .createdAtMs = RTDBEventParser::currentTimeMs(),
                                            .nonceB64 = {},
                                            .ciphertextB64 = {},
                                            .mimeType = {},
                                            .filename = {}},
                               plaintext, *key);
    if (!sealed) {
        done(Unexpected{sealed.error()});
        return;
    }
    WireEnvelope envelope = std::move(*sealed);

    // Membership is written again before each send; its failure ends the send with that same
    // error.
    registerMembership([this, envelope = std::move(envelope),
                        done = std::move(done)](Result<void, Error> membership) {
        if (!membership) {
            done(std::move(membership));
            return;
        }
        // envelope and done are copied, not moved, because the enclosing lambda is not mutable and
        // its captures are const.
        validSession([this, envelope, done](FirebaseAuthClient::SessionResult session) {
            if (!session) {
                done(Unexpected{session.error()});
                return;
            }
            // The envelope's fresh identifier becomes its key, so every send lands at a new
            // location.
            const auto url = requestUrl({u"inbox", u"android", envelope.id}, session->idToken);
            if (!url) {
                done(Unexpected{url.error()});
                return;
            }
            putJson(*url, session->idToken, envelope.toJson(), done);
        });
    });
}

void RelayRequests::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_network) {
        // Replies are children of the network manager; disconnect(this) removes the finished
        // handlers made with this as context, so none of their completions runs.
        const auto replies = m_network->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect(this);
            if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
                reply->abort();
        }
    }
    // Joins the authentication thread; what it still finishes is dropped above.
    m_auth.reset();
}

Result<QUrl, Error> RelayRequests::requestUrl(std::initializer_list<QStringView> segments,
                                              const QString& token) const
{
    QByteArray url = m_baseUrl;
    url += "/pairs";
    const auto appendSegment = [&url](QStringView segment) {
        // An empty segment would address the parent location instead.
        if (segment.isEmpty())
            return false;
        url += '/';
        // Percent-encoding also turns a slash into %2F, so one segment cannot name a deeper
        // location.
        url += QUrl::toPercentEncoding(segment.toString());
        return true;
    };
    if (!appendSegment(m_config.pairId))
        return Unexpected{toError(UrlError::badUrl)};
    for (QStringView segment : segments) {
        if (!appendSegment(segment))
            return Unexpected{toError(UrlError::badUrl)};
    }
    url += ".json?auth=";
    url += QUrl::toPercentEncoding(token);
    return http::formUrl(url);
}

void RelayRequests::sessionRefused(const FirebaseAuthSession& session)
{
    // Only the token is needed: the authentication client drops the session it belongs to.
    m_auth->forgetSession(session.idToken);
}

void RelayRequests::putJson(const QUrl& url, const QString& token, const QByteArray& body,
                            Done done)
{
    sendWrite(QByteArrayLiteral("PUT"), url, token, body, kMaxWriteRedirects,
              [done = std::move(done)](QNetworkReply& reply) {
                  auto outcome = writeOutcome(reply);
                  if (!outcome) {
                      qCWarning(lcRelay, "a write to the relay failed: %s",
                                qUtf8Printable(outcome.error().description));
                  }
                  // The outcome goes to done whether or not it failed; the warning only adds a log
                  // line.
                  done(std::move(outcome));
              });
}

void RelayRequests::sendWrite(const QByteArray& method, const QUrl& url, const QString& token,
                              const QByteArray& body, int redirectsLeft,
                              std::function<void(QNetworkReply&)> finished)
{
    QNetworkRequest request(url);
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    }
    request.setTransferTimeout(kRequestTimeoutMs);
    // Left to the network manager, a redirected write was sent again on the connection
    // that answered and reported as failed although it landed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = body.isEmpty() ? network().sendCustomRequest(request, method)
                                          : network().sendCustomRequest(request, method, body);
    // method, url, token and body are captured by value so a redirect can send them again; mutable
    // lets `finished` be moved on to the next hop.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, method, url, token, body, redirectsLeft,
             finished = std::move(finished)]() mutable {
                // deleteLater, not delete, because this runs inside the reply's own finished
                // signal and the reply is still read below.
                reply->deleteLater();
                const auto status = http::statusCode(*reply);
                // Other redirect codes such as 301 or 302 are treated as final answers and passed
                // on unchanged.
                if (status && isRepeatableRedirect(*status)) {
                    // The Location is resolved against the current URL, so a relative one still
                    // gives an absolute target.
                    const QUrl target =
                        url.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
                    // Never from https to anything less safe.
                    const bool safe = target.isValid() && !target.isRelative() &&
                                      (url.scheme() != u"https" || target.scheme() == u"https");
                    // With kMaxWriteRedirects at 5 a write makes at most six requests; a further
                    // redirect is logged and handed to `finished` as it stands.
                    if (safe && redirectsLeft > 0) {
                        sendWrite(method, target, token, body, redirectsLeft - 1,
                                  std::move(finished));
                        return;
                    }
                    qCWarning(lcRelay, "a write to the relay was redirected where it is not "
                                       "followed");
                }
                // Followed hops return above, so only the answer handed to `finished` is noted.
                if (status)
                    noteStatus(*status, Answered::write);
                // status is empty when no HTTP answer came, and then compares unequal to
                // kUnauthorized.
                if (status == kUnauthorized)
                    m_auth->forgetSession(token);
                finished(*reply);
            });
}

std::chrono::milliseconds RelayRequests::retryPause(std::chrono::milliseconds base) const
{
    // No refusal or a single one keeps the base pause.
    if (m_refusals <= 1)
        return base;
    std::chrono::milliseconds pause = base;
    // With base 2 s and three refusals the loop doubles twice, giving 8 s; doubling stops at the
    // cap, so a long run of refusals cannot overflow.
    for (int i = 1; i < m_refusals && pause < kMaxRefusedPause; ++i)
        pause *= 2;
    // std::max keeps `base` when it already exceeds the cap.
    return std::max(base, std::min(pause, kMaxRefusedPause));
}

void RelayRequests::noteStatus(int status, Answered what)
{
    if (status == kUnauthorized) {
        ++m_refusals;
        // Warns once, on the second refusal in a row; later refusals only raise the count.
        if (m_refusals == 2) {
            qCWarning(lcRelay,
                      "the relay keeps refusing access (HTTP 401); retrying less often, "
                      "up to every %lld s",
                      static_cast<long long>(kMaxRefusedPause.count() / 1000));
        }
        return;
    }
    // Successful writes and failed streams leave the count as it is.
    if (what == Answered::stream && http::isSuccess(status)) {
        if (m_refusals >= 2)
            qCInfo(lcRelay, "the relay accepts access again");
        m_refusals = 0;
    }
}

QNetworkAccessManager& RelayRequests::network()
{
    // Made on first use so that it is born on the relay client's thread.
    if (!m_network) {
        // Parented to this object, so it is destroyed with it.
        m_network = new QNetworkAccessManager(this);
        // Applies to requests without their own policy, such as the stream GET; sendWrite sets a
        // manual policy for each write.
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *m_network;
}

} // namespace vellumtide
