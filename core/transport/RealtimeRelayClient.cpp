/*
 * Runs the relay client's work on its own executor thread: each public call posts a task that
 * reaches the Worker, which owns one RelayRequests and at most one current RelayListeningLoop, all
 * as its QObject children. Calls that return a future create a started QPromise shared between the
 * posted task and the request's completion callback, and that callback finishes it. Calls made
 * from any thread reach the Worker only through these posted tasks, so the Worker's state is
 * touched only on the executor's thread.
 */
#include "transport/RealtimeRelayClient.h"

#include "transport/ExecutorThread.h"
#include "transport/RelayListeningLoop.h"
#include "transport/RelayRequests.h"

#include <QPointer>
#include <QPromise>

namespace vellumtide {

namespace {

// Started at once, so the returned future is running; shared because both the posted task and the
// request's callback must keep it alive after the caller has returned.
template <typename T> std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

} // namespace

class RealtimeRelayClient::Worker final : public QObject
{
public:
    Worker(PairingConfig config, QString authBaseUrl, std::chrono::milliseconds retryPause)
        : m_requests(new RelayRequests(std::move(config), std::move(authBaseUrl), this))
        , m_retryPause(retryPause)
    {}

    // Direct children include loops already stopped but not yet deleted, which m_loop no longer
    // points to; they too must stop before the requests they use go away.
    ~Worker() override
    {
        // Loops first, so that no callback runs while the requests are torn down.
        const auto loops = findChildren<RelayListeningLoop*>(Qt::FindDirectChildrenOnly);
        for (RelayListeningLoop* loop : loops)
            loop->shutdown();
        m_requests->shutdown();
    }

    RelayRequests& requests() { return *m_requests; }

    void startListening(StatusCallback onStatusChange, EnvelopeCallback onEnvelope)
    {
        // Only one loop follows the inbox at a time; the old one is cancelled, not deleted, and
        // deletes itself once it ends.
        stopListening();
        m_loop = new RelayListeningLoop(*m_requests, m_retryPause, std::move(onStatusChange),
                                        std::move(onEnvelope), this);
        m_loop->start();
    }

    void stopListening()
    {
        if (RelayListeningLoop* loop = std::exchange(m_loop, nullptr))
            loop->cancel();
    }

    void reconnectNow()
    {
        if (m_loop)
            m_loop->reconnectNow();
    }

private:
    RelayRequests* m_requests; // child
    const std::chrono::milliseconds m_retryPause;
    // The QPointer turns null when the loop deletes itself, so later stop and reconnect calls do
    // nothing instead of touching a deleted loop.
    QPointer<RelayListeningLoop> m_loop; // child; deletes itself when it ends
};

RealtimeRelayClient::RealtimeRelayClient(PairingConfig config, QString authBaseUrl,
                                         std::chrono::milliseconds retryPause)
{
    auto worker = std::make_unique<Worker>(std::move(config), std::move(authBaseUrl), retryPause);
    // The raw pointer is taken before ownership moves into the executor; it is only dereferenced
    // inside posted tasks, on the thread where the Worker lives.
    m_worker = worker.get();
    m_executor =
        std::make_unique<ExecutorThread>(QStringLiteral("RealtimeRelayClient"), std::move(worker));
}

RealtimeRelayClient::~RealtimeRelayClient() = default;

void RealtimeRelayClient::reconnectNow()
{
    // The task captures the Worker pointer rather than this, so it does not depend on the client
    // object while it runs on the executor thread.
    m_executor->post([worker = m_worker] { worker->reconnectNow(); });
}

QFuture<Result<void, Error>> RealtimeRelayClient::registerMembership()
{
    auto promise = startedPromise<Result<void, Error>>();
    m_executor->post([worker = m_worker, promise] {
        worker->requests().registerMembership([promise](Result<void, Error> result) {
            promise->addResult(std::move(result));
            promise->finish();
        });
    });
    return promise->future();
}

void RealtimeRelayClient::startListening(StatusCallback onStatusChange, EnvelopeCallback onEnvelope)
{
    m_executor->post([worker = m_worker, onStatusChange = std::move(onStatusChange),
                      onEnvelope = std::move(onEnvelope)]() mutable {
        worker->startListening(std::move(onStatusChange), std::move(onEnvelope));
    });
}

void RealtimeRelayClient::stopListening()
{
    m_executor->post([worker = m_worker] { worker->stopListening(); });
}

QFuture<void> RealtimeRelayClient::deleteMacInboxMessage(const QString& id)
{
    auto promise = startedPromise<void>();
    m_executor->post([worker = m_worker, promise, id] {
        // Deletion failures are not reported, so the future carries no value and finishes when the
        // request's callback runs.
        worker->requests().deleteMacInboxMessage(id, [promise] { promise->finish(); });
    });
    return promise->future();
}

QFuture<Result<void, Error>> RealtimeRelayClient::sendToAndroid(HandoffKind kind,
                                                                const QByteArray& plaintext)
{
    auto promise = startedPromise<Result<void, Error>>();
    m_executor->post([worker = m_worker, promise, kind, plaintext] {
        worker->requests().sendToAndroid(kind, plaintext, [promise](Result<void, Error> result) {
            promise->addResult(std::move(result));
            promise->finish();
        });
    });
    return promise->future();
}

QString RealtimeRelayClient::defaultAuthBaseUrl()
{
    return FirebaseAuthClient::defaultAuthBaseUrl();
}

} // namespace vellumtide
