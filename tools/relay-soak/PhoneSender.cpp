/*
 * Keeps up to m_parallel writes going from a queue, and each one runs begin, then an asynchronous
 * session lookup, then put and finished. A redirect goes back to put within the same try. A 2xx
 * frees the write's slot and pulls the next queued write. Anything else goes through tryAgain back
 * to begin, so a write holds its slot across all of its retries until it is confirmed.
 */
#include "PhoneSender.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace vellumtide::soak {

namespace {

// Silence allowed on one PUT; a stopped emulator is resumed within seconds.
constexpr int kTransferTimeoutMs = 30'000;
// Pause before another try after a failure that is not a redirect.
constexpr int kRetryPauseMs = 50;
// Far beyond what the injected faults cause in a row; beyond it the relay is broken.
constexpr int kMaxTries = 200;
// Redirects followed within one try: with 5, a sixth 307 or 308 in a row reaches finished with
// redirectsLeft at 0 and is retried like any other failure.
constexpr int kMaxRedirects = 5;
constexpr int kUnauthorized = 401;

} // namespace

// m_auth receives m_baseUrl rather than baseUrl because the parameter has already been moved into
// the member. A parallel of 0 or less becomes 1, so pump can always start a write.
PhoneSender::PhoneSender(QString baseUrl, QString pairId, QString apiKey, int parallel)
    : m_baseUrl(std::move(baseUrl))
    , m_pairId(std::move(pairId))
    , m_parallel(qMax(1, parallel))
    , m_auth(std::move(apiKey), m_baseUrl)
{
    // 307 and 308 answers reach finished as they are, so they are counted and resent by hand with
    // the same method and body.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void PhoneSender::send(QString id, QByteArray json)
{
    m_queue.push_back(Write{std::move(id), std::move(json)});
    pump();
}

void PhoneSender::pump()
{
    while (m_inFlight < m_parallel && !m_queue.empty()) {
        Write write = std::move(m_queue.front());
        m_queue.pop_front();
        // The slot is taken here and given back only in finished on a 2xx; retries keep holding
        // it.
        ++m_inFlight;
        begin(std::move(write));
    }
}

void PhoneSender::begin(Write write)
{
    // Only begin counts tries, so redirects followed inside a try do not use up kMaxTries. A write
    // over the limit is dropped after gaveUp.
    if (++write.tries > kMaxTries) {
        Q_EMIT gaveUp(
            QStringLiteral("the phone could not write an envelope in %1 tries").arg(kMaxTries));
        return;
    }
    if (write.tries > 1)
        ++m_tally.retries;
    m_auth.validSession().then(this, [this, write = std::move(write)](
                                         FirebaseAuthClient::SessionResult session) {
        if (!session) {
            tryAgain(write); // a refused or failed sign-up
            return;
        }
        // The id token goes into the query string, hence the percent-encoding.
        const QUrl url(QStringLiteral("%1/pairs/%2/inbox/mac/%3.json?auth=%4")
                           .arg(m_baseUrl, m_pairId, write.id,
                                QString::fromLatin1(QUrl::toPercentEncoding(session->idToken))));
        put(write, url, session->idToken, kMaxRedirects);
    });
}

void PhoneSender::put(Write write, const QUrl& url, const QString& token, int redirectsLeft)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_network.put(request, write.body);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, write = std::move(write), url, token, redirectsLeft]() mutable {
                finished(reply, std::move(write), url, token, redirectsLeft);
            });
}

void PhoneSender::finished(QNetworkReply* reply, Write write, const QUrl& url, const QString& token,
                           int redirectsLeft)
{
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without an HTTP status, such as a refused connection or a transfer timeout, gives 0
    // and falls through to a retry below.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    if ((status == 307 || status == 308) && redirectsLeft > 0) {
        ++m_tally.redirects;
        // Location may be relative; resolving it against the URL just used handles relative and
        // absolute targets alike.
        const QUrl target = url.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
        put(std::move(write), target, token, redirectsLeft - 1);
        return;
    }
    if (status >= 200 && status <= 299) {
        ++m_tally.confirmed;
        --m_inFlight;
        Q_EMIT progressed();
        pump();
        return;
    }
    if (status == kUnauthorized) {
        ++m_tally.refusals;
        m_auth.forgetSession(token);
    }
    tryAgain(std::move(write));
}

void PhoneSender::tryAgain(Write write)
{
    // Emitted for retries as well as confirmations, so the driver's waits count a write that keeps
    // retrying as movement.
    Q_EMIT progressed();
    QTimer::singleShot(kRetryPauseMs, this,
                       [this, write = std::move(write)]() mutable { begin(std::move(write)); });
}

} // namespace vellumtide::soak
