#include "transport/FirebaseAuthClient.h"

#include "BuildSettings.h"
#include "model/JsonObjectReader.h"
#include "model/LogCategories.h"
#include "transport/ExecutorThread.h"
#include "transport/HttpReplies.h"
#include "transport/UrlError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellumtide {

namespace {

// The service's sign-up endpoint; the key follows "key=" exactly as configured.
constexpr const char* kSignUpPath = "/v1/accounts:signUp?key=";
// Asks the service for an ID token and a refresh token in the answer.
constexpr QByteArrayView kSignUpBody = R"({"returnSecureToken":true})";
// Idle time allowed between bytes of the sign-up exchange.
constexpr int kSignUpTimeoutMs = 60'000;
// A session is handed out only while its token has more than this left.
constexpr qint64 kExpiryMarginMs = 120'000;
// Lifetime assumed when the answer's "expiresIn" is not a number.
constexpr double kFallbackLifetimeSeconds = 3600.0;
// Keeps absurd lifetimes inside what a time offset in milliseconds can hold.
constexpr double kMaxLifetimeMs = 9.0e15;

using SessionResult = FirebaseAuthClient::SessionResult;
using SessionPromise = std::shared_ptr<QPromise<SessionResult>>;

void resolve(QPromise<SessionResult>& promise, SessionResult result)
{
    promise.addResult(std::move(result));
    promise.finish();
}

// A decimal number of seconds: optional sign, digits, optional fraction and exponent,
// nothing around it. Anything else, or a value that is not finite, does not convert.
std::optional<double> parseSeconds(QByteArrayView text)
{
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '+' || *begin == '-'))
            return std::nullopt;
    }
    double value = 0;
    const auto [stop, status] = std::from_chars(begin, end, value, std::chars_format::general);
    if (begin == end || status != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

struct SignUpAnswer
{
    QString idToken;
    QString refreshToken;
    QString localId;
    QByteArray expiresIn;
};

std::optional<SignUpAnswer> decodeAnswer(const QByteArray& body)
{
    SignUpAnswer answer;
    using namespace json;
    MemberTable members(required("idToken", into(answer.idToken)),
                        required("refreshToken", into(answer.refreshToken)),
                        required("localId", into(answer.localId)),
                        required("expiresIn", into(answer.expiresIn)));
    simdjson::padded_string copy;
    if (!readObject(paddedView(body, copy), members))
        return std::nullopt;
    return answer;
}

} // namespace

class FirebaseAuthClient::Worker final : public QObject
{
public:
    Worker(QString apiKey, QString authBaseUrl, Clock clock)
        : m_apiKey(std::move(apiKey))
        , m_authBaseUrl(std::move(authBaseUrl))
        , m_clock(std::move(clock))
    {}

    void validSession(const SessionPromise& promise)
    {
        if (m_session && m_clock().msecsTo(m_session->expiresAt) > kExpiryMarginMs) {
            resolve(*promise, *m_session);
            return;
        }
        signInAnonymously(promise);
    }

    void forgetSession(const QString& idToken)
    {
        if (m_session && m_session->idToken == idToken)
            m_session.reset();
    }

private:
    void signInAnonymously(const SessionPromise& promise)
    {
        QByteArray base = m_authBaseUrl.toUtf8();
        while (base.endsWith('/'))
            base.chop(1);
        const auto url = http::formUrl(base + kSignUpPath + m_apiKey.toUtf8());
        if (!url) {
            resolve(*promise, Unexpected{url.error()});
            return;
        }
        QNetworkRequest request(*url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setTransferTimeout(kSignUpTimeoutMs);
        QNetworkReply* reply = network().post(request, kSignUpBody.toByteArray());
        connect(reply, &QNetworkReply::finished, this, [this, reply, promise] {
            reply->deleteLater();
            auto session = finishSignUp(*reply);
            if (!session) {
                qCWarning(lcAuth, "anonymous sign-up failed: %s",
                          qUtf8Printable(session.error().description));
            }
            resolve(*promise, std::move(session));
        });
    }

    SessionResult finishSignUp(QNetworkReply& reply)
    {
        if (auto outcome = http::replyOutcome(reply, UrlError::userAuthenticationRequired);
            !outcome)
            return Unexpected{outcome.error()};

        const auto answer = decodeAnswer(reply.readAll());
        if (!answer)
            return Unexpected{decodingError()};
        const double seconds = parseSeconds(answer->expiresIn).value_or(kFallbackLifetimeSeconds);
        const auto lifetimeMs =
            static_cast<qint64>(std::clamp(seconds * 1000.0, -kMaxLifetimeMs, kMaxLifetimeMs));
        FirebaseAuthSession session{answer->idToken, answer->refreshToken, answer->localId,
                                    m_clock().addMSecs(lifetimeMs)};
        m_session = session;
        return session;
    }

    QNetworkAccessManager& network()
    {
        // Made on first use so that it is born on this worker's thread.
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        return *m_network;
    }

    const QString m_apiKey;
    const QString m_authBaseUrl;
    const Clock m_clock;
    std::optional<FirebaseAuthSession> m_session;
    QNetworkAccessManager* m_network = nullptr;
};

FirebaseAuthClient::FirebaseAuthClient(QString apiKey, QString authBaseUrl, Clock clock)
{
    if (!clock)
        clock = [] { return QDateTime::currentDateTimeUtc(); };
    auto worker =
        std::make_unique<Worker>(std::move(apiKey), std::move(authBaseUrl), std::move(clock));
    m_worker = worker.get();
    m_executor =
        std::make_unique<ExecutorThread>(QStringLiteral("FirebaseAuthClient"), std::move(worker));
}

FirebaseAuthClient::~FirebaseAuthClient() = default;

QFuture<FirebaseAuthClient::SessionResult> FirebaseAuthClient::validSession()
{
    auto promise = std::make_shared<QPromise<SessionResult>>();
    promise->start();
    QFuture<SessionResult> future = promise->future();
    m_executor->post([worker = m_worker, promise] { worker->validSession(promise); });
    return future;
}

void FirebaseAuthClient::forgetSession(const QString& idToken)
{
    m_executor->post([worker = m_worker, idToken] { worker->forgetSession(idToken); });
}

QString FirebaseAuthClient::defaultAuthBaseUrl()
{
    return QString::fromUtf8(build::authBaseUrl);
}

Error FirebaseAuthClient::decodingError()
{
    return Error{QStringLiteral("NSCocoaErrorDomain"), 4864,
                 QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the "
                                "correct format.")};
}

} // namespace vellumtide
