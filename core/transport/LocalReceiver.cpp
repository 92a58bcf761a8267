/*
 * Sets up the desktop's local receiver. The constructor moves an IntakeServer onto a thread of its
 * own. start opens and binds a non-blocking listening socket on the caller's thread, reads back
 * its port and builds the DNS-SD record, then hands both to the server with a queued call. stop
 * shuts the socket down at once and queues stopListening. Calls reach the server only as queued
 * tasks on its thread, and destruction ends that thread, which deletes the server.
 */
#include "transport/LocalReceiver.h"

#include "model/UniqueFd.h"
#include "transport/DnsSdPublisher.h"
#include "transport/HttpFraming.h"
#include "transport/IntakeServer.h"

#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vellumtide {

namespace {

constexpr QByteArrayView serviceType = "_vellumtide._tcp";
// Version of the receiver's protocol, announced in the TXT record.
constexpr QByteArrayView protocolVersion = "1";

Error socketError(const char* step)
{
    // errno is captured before any later call can overwrite it.
    const int code = errno;
    return Error{errordomain::posix, code,
                 QStringLiteral("%1: %2").arg(QLatin1StringView(step),
                                              QString::fromLocal8Bit(std::strerror(code)))};
}

// A fixed port must be free again right after a restart, while the last run's closed
// connections still linger in TIME_WAIT; this never lets two listeners share a port.
void allowQuickRebind(const UniqueFd& fd)
{
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A non-blocking listening socket on every address, IPv6 and IPv4 together when the
// system has IPv6, on `port`, or on a port the system chooses when it is 0.
Result<UniqueFd, Error> openListeningSocket(quint16 port)
{
    // IPv6 comes first, with IPV6_V6ONLY cleared so that IPv4 peers arrive on the same socket as
    // mapped addresses; only when no IPv6 socket can be made does an IPv4-only one follow.
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.isValid()) {
        const int no = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        allowQuickRebind(fd);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        // A bind failure here returns the error and does not fall back to IPv4.
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            return Unexpected{socketError("bind")};
    } else {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.isValid())
            return Unexpected{socketError("socket")};
        allowQuickRebind(fd);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            return Unexpected{socketError("bind")};
    }
    // Peers wait in this backlog while the server pauses accepting.
    if (::listen(fd.get(), SOMAXCONN) != 0)
        return Unexpected{socketError("listen")};
    return fd;
}

// Reads back the port the system chose when 0 was asked for; the address family decides which
// structure to read.
std::optional<quint16> boundPort(const UniqueFd& fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

// Delegates to the peer-aware constructor, wrapping the handler so that it ignores the peer
// address.
LocalReceiver::LocalReceiver(EnvelopeHandler onEnvelope, Limits limits, Progress progress,
                             std::shared_ptr<RequestBufferPool> requestBuffers)
    : LocalReceiver(PeerEnvelopeHandler([onEnvelope = std::move(onEnvelope)](WireEnvelope envelope,
                                                                             const QHostAddress&) {
                        onEnvelope(std::move(envelope));
                    }),
                    limits, std::move(progress), std::move(requestBuffers))
{}

LocalReceiver::LocalReceiver(PeerEnvelopeHandler onEnvelope, Limits limits, Progress progress,
                             std::shared_ptr<RequestBufferPool> requestBuffers)
{
    m_thread.setObjectName(QStringLiteral("com.larkspindle.vellumtide.localreceiver"));
    // Owned by the thread below.
    m_server = new IntakeServer(std::move(onEnvelope), limits, std::move(progress),
                                std::move(requestBuffers));
    // The server is moved before the thread starts, so its timers and notifiers belong to m_thread
    // from the beginning.
    m_server->moveToThread(&m_thread);
    // Because of this connection, quitting the thread in the destructor also deletes the server on
    // that thread.
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.start();
}

LocalReceiver::~LocalReceiver()
{
    // After wait returns, the thread has ended, so no callback can follow.
    m_thread.quit();
    m_thread.wait();
}

Result<void, Error> LocalReceiver::start(const QString& pairHash, const QString& macName,
                                         quint16 port)
{
    // An earlier stopListening is queued before the new listen, and queued tasks run in order, so
    // the old listener goes first.
    stop();
    auto socket = openListeningSocket(port);
    if (!socket)
        return Unexpected{socket.error()};
    const auto bound = boundPort(*socket);
    if (!bound)
        return Unexpected{socketError("getsockname")};

    DnsSdService service{
        .name = macName,
        .type = serviceType.toByteArray(),
        .port = *bound,
        .txt = {{"pairHash", pairHash.toUtf8()},
                {"macName", macName.toUtf8()},
                {"v", protocolVersion.toByteArray()}},
    };
    // Kept only so that stop can shut the socket down; the UniqueFd itself moves to the server.
    m_listeningFd = socket->get();
    // The UniqueFd travels in a shared_ptr captured by the task, and the server takes it out when
    // the task runs on its thread.
    QMetaObject::invokeMethod(
        m_server,
        [server = m_server, fd = std::make_shared<UniqueFd>(std::move(*socket)),
         service = std::move(service)] { server->listen(std::move(*fd), service); },
        Qt::QueuedConnection);
    // Set as soon as the socket is bound, before listen has run on the server's thread.
    m_listeningPort = bound;
    return {};
}

void LocalReceiver::stop()
{
    // The socket is still open on the server's thread until the task below runs there;
    // shutting it down now refuses new peers at once.
    if (m_listeningFd >= 0)
        ::shutdown(m_listeningFd, SHUT_RDWR);
    // Cleared unconditionally, so calling stop again, or when nothing runs, does nothing harmful.
    m_listeningFd = -1;
    m_listeningPort.reset();
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { server->stopListening(); }, Qt::QueuedConnection);
}

void LocalReceiver::announceAgain()
{
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { server->announceAgain(); }, Qt::QueuedConnection);
}

std::optional<QByteArray> LocalReceiver::extractCompleteHTTPBody(QByteArrayView from)
{
    // The body is a view into `from`; toByteArray copies it so the result outlives the input.
    const auto body = http::completeBody(from);
    if (!body)
        return std::nullopt;
    return body->toByteArray();
}

} // namespace vellumtide
