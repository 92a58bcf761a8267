#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"
#include "transport/FirebaseAuthSession.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

namespace vellumtide {

class ExecutorThread;

// Anonymous sign-in through Firebase Authentication's REST sign-up
// (POST <authBaseUrl>/v1/accounts:signUp?key=<apiKey>), keeping the last session in memory.
//
// The client runs on an executor thread of its own: its operations are posted there and
// interleave only while waiting for the network, so two overlapping validSession() calls
// that both find no usable session make two sign-ups (they are not coalesced), and the
// session kept is the one that arrived last. Futures finish on that thread; attach
// continuations with a context object to get results on another thread. Destroying the
// client aborts requests in flight and cancels their futures.
class VELLUMTIDECORE_EXPORT FirebaseAuthClient final
{
public:
    using SessionResult = Result<FirebaseAuthSession, Error>;
    // The current time. Called on the client's thread.
    using Clock = std::function<QDateTime()>;

    // `authBaseUrl` is the scheme and host of the sign-up service. Does no network work.
    explicit FirebaseAuthClient(QString apiKey, QString authBaseUrl = defaultAuthBaseUrl(),
                                Clock clock = {});
    // Must not run on the client's own thread.
    ~FirebaseAuthClient();

    FirebaseAuthClient(const FirebaseAuthClient&) = delete;
    FirebaseAuthClient& operator=(const FirebaseAuthClient&) = delete;

    // A session whose token is good for more than 120 more seconds: the kept one, or a
    // new one from a sign-up. Fails with the transport's error, with
    // UrlError::userAuthenticationRequired for any answer outside 200-299 (the kept
    // session then stays as it was), with decodingError() for an answer without the
    // four text fields, or with UrlError::badUrl when the key cannot form a URL.
    // Callable from any thread.
    QFuture<SessionResult> validSession();

    // Drops the kept session if its ID token is `idToken`, so that the next validSession()
    // signs up again. For a token the service refused (HTTP 401) before its expiry time: it
    // was revoked, or the local clock misjudged it. Callable from any thread.
    void forgetSession(const QString& idToken);

    // The build's sign-up service.
    static QString defaultAuthBaseUrl();

    // An answer that does not have the expected form.
    static Error decodingError();

private:
    class Worker;

    Worker* m_worker; // lives on, and is destroyed by, m_executor's thread
    std::unique_ptr<ExecutorThread> m_executor;
};

} // namespace vellumtide
