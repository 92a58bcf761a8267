#pragma once

#include "HttpExchange.h"
#include "ToolError.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "model/WireEnvelope.h"
#include "transport/FirebaseAuthClient.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <initializer_list>

namespace vellumtide::phone {

// The phone's side of the relay database under "/pairs/<pairId>": it signs in anonymously
// with the pairing's firebaseApiKey, registers itself in "members" once, writes envelopes into
// the desktop's inbox ("inbox/mac/<id>") and reads and clears its own ("inbox/android").
// Every request waits for its answer.
class RelayMailbox final
{
public:
    RelayMailbox(const PairingConfig& pairing, const QString& authBaseUrl, HttpExchange& http);

    // Membership, then the PUT of the envelope; the PUT's answer whatever its status.
    Result<HttpAnswer, ToolError> postToDesktop(const WireEnvelope& envelope);

    // The envelopes waiting in the phone's inbox, oldest first; entries that are not
    // envelopes are left out (and left in place).
    Result<QList<WireEnvelope>, ToolError> phoneInbox();

    // DELETE of inbox/android/<id>.
    Result<void, ToolError> removeFromPhoneInbox(const QString& id);

private:
    Result<FirebaseAuthSession, ToolError> session();
    Result<HttpAnswer, ToolError> request(const QByteArray& method,
                                          std::initializer_list<QStringView> segments,
                                          const QByteArray& body = {});
    QUrl url(std::initializer_list<QStringView> segments, const QString& token) const;

    QString m_pairId;
    QString m_baseUrl;
    FirebaseAuthClient m_auth;
    HttpExchange& m_http;
    bool m_isMember = false;
};

} // namespace vellumtide::phone
