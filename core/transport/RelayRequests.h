#pragma once

// Internal to the library: the relay client's database requests, made on its thread.

#include "crypto/PairingKey.h"
#include "model/Error.h"
#include "model/HandoffKind.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "transport/FirebaseAuthClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace vellumtide {

// Every request of the relay client, each with its session from the client's own
// FirebaseAuthClient. Lives on the relay client's thread; completions are called there.
// After shutdown() no completion is called any more.
class RelayRequests final : public QObject
{
    Q_OBJECT

public:
    using SessionDone = std::function<void(FirebaseAuthClient::SessionResult)>;
    using Done = std::function<void(Result<void, Error>)>;

    RelayRequests(PairingConfig config, QString authBaseUrl, QObject* parent);
    ~RelayRequests() override;

    void validSession(SessionDone done);
    // The service refused `session` (HTTP 401): the next request signs up anew.
    void sessionRefused(const FirebaseAuthSession& session);

    // PUT true at members/<localId>.
    void registerMembership(Done done);

    // The GET of inbox/mac as an event stream; the caller owns the reply.
    Result<QNetworkReply*, Error> openInboxStream(const FirebaseAuthSession& session);

    // DELETE of inbox/mac/<id>. `done` runs when it is over, whatever the outcome.
    void deleteMacInboxMessage(const QString& id, std::function<void()> done);

    // One PATCH of inbox/mac that writes null at each of `keys`, removing them all at once.
    // `done` runs when it is over, whatever the outcome.
    void deleteMacInboxMessages(const QStringList& keys, std::function<void()> done);

    // The pairing key, for telling envelopes that open from those that do not.
    std::optional<QByteArray> pairingKey() const { return pairingKeyOf(m_config); }

    // Seals and PUTs a new envelope at inbox/android/<id>.
    void sendToAndroid(HandoffKind kind, const QByteArray& plaintext, Done done);

    // Aborts every request quietly and stops the authentication client.
    void shutdown();

    // What a database answer was for.
    enum class Answered
    {
        write,
        stream
    };

    // The pause before the next attempt: `base` while the database accepts the requests,
    // doubling with every refusal (HTTP 401, also the answer of rules that deny access) of
    // any request up to a few minutes, so a relay that refuses every account does not get a
    // new one every few seconds. Only an inbox stream that opens resets it: writes that
    // succeed between refused streams would otherwise keep it at `base` for ever.
    std::chrono::milliseconds retryPause(std::chrono::milliseconds base) const;
    // Called with the status of every database answer that is not a redirect.
    void noteStatus(int status, Answered what);

private:
    // base + "/pairs/<pairId>" + each of `segments` + ".json?auth=<token>"; the pair id,
    // the segments and the token are percent-encoded.
    Result<QUrl, Error> requestUrl(std::initializer_list<QStringView> segments,
                                   const QString& token) const;
    void putJson(const QUrl& url, const QString& token, const QByteArray& body, Done done);
    // Sends a write, following up to a few 307/308 answers itself: each hop is one new
    // request with the same method and body, so the write lands at most once and `finished`
    // sees the final answer once. A 401 drops `token`'s session.
    void sendWrite(const QByteArray& method, const QUrl& url, const QString& token,
                   const QByteArray& body, int redirectsLeft,
                   std::function<void(QNetworkReply&)> finished);
    QNetworkAccessManager& network();

    const PairingConfig m_config;
    const QByteArray m_baseUrl;
    std::unique_ptr<FirebaseAuthClient> m_auth;
    QNetworkAccessManager* m_network = nullptr;
    bool m_shutDown = false;
    // Refusals in a row.
    int m_refusals = 0;
};

} // namespace vellumtide
