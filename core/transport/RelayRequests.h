#pragma once

// Internal to the library: the relay client's database requests, made on its thread.

#include "model/Error.h"
#include "model/HandoffKind.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "transport/FirebaseAuthClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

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

    // Seals and PUTs a new envelope at inbox/android/<id>.
    void sendToAndroid(HandoffKind kind, const QByteArray& plaintext, Done done);

    // Aborts every request quietly and stops the authentication client.
    void shutdown();

private:
    // base + "/pairs/<pairId>" + each of `segments` + ".json?auth=<token>"; the pair id,
    // the segments and the token are percent-encoded.
    Result<QUrl, Error> requestUrl(std::initializer_list<QStringView> segments,
                                   const QString& token) const;
    void putJson(const QUrl& url, const QString& token, const QByteArray& body, Done done);
    QNetworkAccessManager& network();

    const PairingConfig m_config;
    const QByteArray m_baseUrl;
    std::unique_ptr<FirebaseAuthClient> m_auth;
    QNetworkAccessManager* m_network = nullptr;
    bool m_shutDown = false;
};

} // namespace vellumtide
