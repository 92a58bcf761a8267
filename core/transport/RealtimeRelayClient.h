#pragma once

#include "model/Error.h"
#include "model/HandoffKind.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "model/WireEnvelope.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vellumtide {

class ExecutorThread;

// The desktop's side of the cloud relay, a Firebase Realtime Database used as a mailbox
// under "/pairs/<pairId>": it registers this anonymous user in "members", follows
// "inbox/mac" as an event stream, hands every fresh envelope over and deletes what it
// has seen, and posts sealed envelopes into "inbox/android". Requests go to the
// pairing's rtdbUrl (slashes trimmed from both ends) with "?auth=<ID token>" from its own
// FirebaseAuthClient.
//
// The client runs on an executor thread of its own; every member function may be called
// from any thread and returns at once. Futures finish on the client's thread (attach
// continuations with a context object). Destroying the client stops the listening loop
// and aborts every request: afterwards no callback runs and unfinished futures are
// cancelled. It must not be destroyed from inside its own callbacks.
class RealtimeRelayClient final
{
public:
    // Both are called on the client's thread, synchronously inside the listening loop:
    // they must return quickly and must not block on the client.
    using StatusCallback = std::function<void(bool connected)>;
    using EnvelopeCallback = std::function<void(const WireEnvelope&)>;

    static constexpr std::chrono::milliseconds defaultRetryPause = std::chrono::seconds(5);

    // `authBaseUrl` is the sign-up service's scheme and host; `retryPause` the fixed
    // pause after a failed or refused connection. Does no network work.
    explicit RealtimeRelayClient(PairingConfig config, QString authBaseUrl = defaultAuthBaseUrl(),
                                 std::chrono::milliseconds retryPause = defaultRetryPause);
    ~RealtimeRelayClient();

    RealtimeRelayClient(const RealtimeRelayClient&) = delete;
    RealtimeRelayClient& operator=(const RealtimeRelayClient&) = delete;

    // PUT true at members/<localId>. Fails with the authentication error, the transport's
    // error, UrlError::badServerResponse for an answer outside 200-299, or
    // UrlError::badUrl when no request URL can be formed.
    QFuture<Result<void, Error>> registerMembership();

    // Stops any earlier loop, then follows the inbox until stopped: each turn writes
    // membership, authenticates and opens the stream. A refused or failed attempt reports
    // false and waits the retry pause; an accepted stream reports true; a stream that the
    // server ends cleanly is reopened at once. Every "data:" line is handled as soon as
    // it has arrived: its envelopes, oldest first, go to `onEnvelope` unless more than ten
    // minutes old, and each is then deleted from the inbox before the next is handled.
    // Envelopes that do not decode are left in the inbox; envelopes that decode but do not
    // open under the pairing key are never handed over and are cleared in batches beside
    // the reading (one request at a time, a bounded number waiting), so they hold nothing up.
    void startListening(StatusCallback onStatusChange, EnvelopeCallback onEnvelope);

    // Ends the loop without waiting for it. A loop that was waiting for the network or
    // for the next line reports onStatusChange(false) once more; a loop in the middle of
    // a data line still hands over and deletes that line's remaining envelopes.
    void stopListening();

    // The connection may be gone without a word, as after the machine slept: a listening
    // loop drops its stream, or cuts its pause short, and connects again at once instead
    // of waiting for the stream's idle time-out. Envelopes of a data line being handled are
    // still handed over and deleted first.
    void reconnectNow();

    // DELETE of inbox/mac/<id>; failures are ignored. The future finishes when done.
    QFuture<void> deleteMacInboxMessage(const QString& id);

    // Seals `plaintext` with the pairing key into a new envelope (fresh id, now, this
    // desktop's macId), writes membership and PUTs the envelope at
    // inbox/android/<id>. Fails with CryptoBoxError::invalidKeyLength when the key is not
    // strict base64 of 32 bytes, or with the errors of registerMembership.
    QFuture<Result<void, Error>> sendToAndroid(HandoffKind kind, const QByteArray& plaintext);

    // The build's sign-up service.
    static QString defaultAuthBaseUrl();

private:
    class Worker;

    Worker* m_worker; // lives on, and is destroyed by, m_executor's thread
    std::unique_ptr<ExecutorThread> m_executor;
};

} // namespace vellumtide
