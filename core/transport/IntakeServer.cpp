#include "transport/IntakeServer.h"

#include "transport/DnsSdPublisher.h"
#include "transport/IntakeConnection.h"

#include <QTimer>

#include <cerrno>
#include <sys/socket.h>

namespace vellumtide {

namespace {

// How soon to try accepting again after the process ran out of file descriptors.
constexpr int descriptorRetryMs = 100;

} // namespace

IntakeServer::IntakeServer(LocalReceiver::EnvelopeHandler onEnvelope, LocalReceiver::Limits limits)
    : m_onEnvelope(std::move(onEnvelope))
    , m_limits(limits)
{
}

IntakeServer::~IntakeServer()
{
    // Connections refer to m_onEnvelope; they go before it does.
    qDeleteAll(findChildren<IntakeConnection*>(Qt::FindDirectChildrenOnly));
}

void IntakeServer::listen(UniqueFd socket, const DnsSdService& service)
{
    stopListening();
    m_listening = std::move(socket);
    m_acceptable = std::make_unique<QSocketNotifier>(m_listening.get(), QSocketNotifier::Read);
    connect(m_acceptable.get(), &QSocketNotifier::activated, this, &IntakeServer::acceptPending);
    publisher().publish(service);
    acceptPending();
}

void IntakeServer::stopListening()
{
    m_acceptable.reset();
    m_listening.reset();
    if (m_publisher)
        m_publisher->withdraw();
}

QString IntakeServer::advertisedName() const
{
    return m_publisher ? m_publisher->publishedName() : QString();
}

DnsSdPublisher& IntakeServer::publisher()
{
    // Made on first use so that its socket notifiers belong to this thread.
    if (!m_publisher)
        m_publisher = std::make_unique<DnsSdPublisher>();
    return *m_publisher;
}

void IntakeServer::acceptPending()
{
    while (m_listening.isValid() && m_openConnections < m_limits.maxConnections) {
        UniqueFd accepted(::accept4(m_listening.get(), nullptr, nullptr,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted.isValid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EINVAL) {
                // Shut down by the owner; the task that closes it is on its way.
                m_acceptable->setEnabled(false);
                return;
            }
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: the pending peer stays readable, so look again later
                // instead of spinning on the notifier.
                m_acceptable->setEnabled(false);
                QTimer::singleShot(descriptorRetryMs, this, &IntakeServer::acceptPending);
                return;
            }
            break;
        }
        auto* connection = new IntakeConnection(std::move(accepted), m_limits, m_onEnvelope, this);
        ++m_openConnections;
        connect(connection, &IntakeConnection::finished, this, [this, connection] {
            connection->deleteLater();
            --m_openConnections;
            acceptPending();
        });
    }
    // At the limit, further peers wait in the kernel's backlog until a connection ends.
    if (m_acceptable)
        m_acceptable->setEnabled(m_openConnections < m_limits.maxConnections);
}


} // namespace vellumtide
