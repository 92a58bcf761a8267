/*
 * Checks one relay target in three steps: an anonymous sign-up, a membership PUT and a GET of the
 * desktop's inbox. start() begins the sign-up. onSignedUp chains the two database requests, each
 * built by send() and judged by failureOf(). Every outcome ends in finish(), which emits
 * finished() once. Each step captures the attempt number and returns when m_attempt has moved on,
 * so only the latest start() can report. The network manager is created on first use and owned as
 * a child of this object.
 */
#include "transport/RelayConnectionTest.h"

#include "transport/FirebaseAuthClient.h"
#include "transport/HttpReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace vellumtide {

namespace {

// Idle time allowed between bytes of each database request; a test waits no longer.
constexpr int kRequestTimeoutMs = 20'000;

// The "error" member of a database refusal, which is either a text or an object with a
// "message".
QString serviceMessage(const QByteArray& body)
{
    // A body that is not a JSON object yields an undefined "error", so both branches give an empty
    // message.
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(u"error");
    if (error.isString())
        return error.toString();
    return error.toObject().value(u"message").toString();
}

} // namespace

RelayConnectionTest::RelayConnectionTest(QObject* parent)
    : QObject(parent)
{}

RelayConnectionTest::~RelayConnectionTest() = default;

bool RelayConnectionTest::isRunning() const
{
    return m_running;
}

void RelayConnectionTest::start(RelayTarget target)
{
    // Each try's callbacks compare this value with m_attempt, so a later start() silences the
    // earlier try.
    const quint64 attempt = ++m_attempt;
    m_running = true;
    m_target = std::move(target);
    // A QNetworkAccessManager makes its replies its children, so this finds every request still
    // open. Disconnecting before abort() keeps the finished signal that abort() emits from
    // reaching this object.
    if (m_network) {
        // Answers of an abandoned try must not reach this one.
        const auto replies = m_network->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    // Destroying the old client cancels its sign-up; its continuation then never runs.
    m_auth = std::make_unique<FirebaseAuthClient>(m_target.webApiKey, m_target.authBaseUrl);
    m_auth->validSession().then(this, [this, attempt](FirebaseAuthClient::SessionResult session) {
        if (attempt != m_attempt)
            return;
        if (!session) {
            finish(RelayTestReport{.failedStep = RelayTestReport::Step::signUp,
                                   .error = session.error()});
            return;
        }
        onSignedUp(attempt, session->localId, session->idToken);
    });
}

void RelayConnectionTest::onSignedUp(quint64 attempt, const QString& localId,
                                     const QString& idToken)
{
    // With no pair to check, a successful sign-up is the whole test; an empty report has no
    // failedStep and counts as succeeded.
    if (m_target.pairId.isEmpty()) {
        finish({});
        return;
    }
    // Rules that let only members read the inbox are the documented ones: join first, as
    // the relay client does.
    QNetworkReply* join =
        send("PUT", u"members/"_qs + QString::fromLatin1(QUrl::toPercentEncoding(localId)), idToken,
             QByteArrayLiteral("true"));
    // A null reply means send() has already finished the test with the URL error.
    if (!join)
        return;
    connect(join, &QNetworkReply::finished, this, [this, attempt, join, idToken] {
        // The reply is deleted later rather than now, because its own finished signal is still
        // being delivered.
        join->deleteLater();
        if (attempt != m_attempt)
            return;
        if (auto failed = failureOf(*join, RelayTestReport::Step::membership, join->readAll())) {
            finish(*std::move(failed));
            return;
        }
        QNetworkReply* read = send("GET", u"inbox/mac"_qs, idToken);
        if (!read)
            return;
        connect(read, &QNetworkReply::finished, this, [this, attempt, read] {
            read->deleteLater();
            if (attempt != m_attempt)
                return;
            const QByteArray body = read->readAll();
            // The body is read once, before the check, so the same bytes serve both the refusal
            // message and the inbox count.
            if (auto failed = failureOf(*read, RelayTestReport::Step::inbox, body)) {
                finish(*std::move(failed));
                return;
            }
            // Only the top-level members are counted; a body that is not a JSON object counts as
            // 0.
            const auto inbox = QJsonDocument::fromJson(body).object();
            finish(RelayTestReport{.waitingMessages = static_cast<int>(inbox.size())});
        });
    });
}

QNetworkReply* RelayConnectionTest::send(const QByteArray& method, const QString& location,
                                         const QString& idToken, const QByteArray& body)
{
    // All trailing slashes are trimmed, so a base ending in "//" still gives exactly one slash
    // before "pairs".
    QByteArray base = m_target.databaseUrl.toUtf8();
    while (base.endsWith('/'))
        base.chop(1);
    // The pair id and token are percent-encoded here; location is appended as given, which is why
    // onSignedUp encodes the localId itself.
    const auto url =
        http::formUrl(base + "/pairs/" + QUrl::toPercentEncoding(m_target.pairId) + '/' +
                      location.toUtf8() + ".json?auth=" + QUrl::toPercentEncoding(idToken));
    // A URL that cannot be formed ends the test as a membership failure, whichever request was
    // being built.
    if (!url) {
        finish(
            RelayTestReport{.failedStep = RelayTestReport::Step::membership, .error = url.error()});
        return nullptr;
    }
    QNetworkRequest request(*url);
    // The timeout measures idle time between bytes, not the length of the whole request.
    request.setTransferTimeout(kRequestTimeoutMs);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    // The request carries a body only when one was given; the membership PUT sends the JSON
    // literal true with a JSON content type.
    return body.isEmpty() ? network().sendCustomRequest(request, method)
                          : network().sendCustomRequest(request, method, body);
}

std::optional<RelayTestReport> RelayConnectionTest::failureOf(QNetworkReply& reply,
                                                              RelayTestReport::Step step,
                                                              const QByteArray& body) const
{
    // A status outside 2xx is checked first, so a refusal keeps its status and service message
    // even though the reply also reports an error. A transport error comes next. A reply with no
    // error and no status is still a bad answer.
    const auto status = http::statusCode(reply);
    if (status && !http::isSuccess(*status)) {
        return RelayTestReport{.failedStep = step,
                               .error = toError(UrlError::badServerResponse),
                               .httpStatus = *status,
                               .serviceMessage = serviceMessage(body)};
    }
    if (reply.error() != QNetworkReply::NoError)
        return RelayTestReport{.failedStep = step, .error = http::transportError(reply)};
    if (!status)
        return RelayTestReport{.failedStep = step, .error = toError(UrlError::badServerResponse)};
    return std::nullopt;
}

void RelayConnectionTest::finish(RelayTestReport report)
{
    // Cleared before emitting, so a slot that calls start() again sees the test as not running and
    // its new state is not overwritten.
    m_running = false;
    Q_EMIT finished(report);
}

QNetworkAccessManager& RelayConnectionTest::network()
{
    // Created on first use as a child of this object, so it is destroyed together with the test.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return *m_network;
}

} // namespace vellumtide
