#include "support/ConnectionFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vellumtide::test {

namespace {

// A non-blocking connection from 127.0.1.`host` under way; -1 when no socket could be made.
int connectFrom(quint16 port, int host)
{
    return connectFromLoopback(port, (127u << 24) | (1u << 8) | static_cast<quint32>(host));
}

} // namespace

int connectFromLoopback(quint16 port, quint32 source, bool blocking)
{
    const int type = SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ConnectionFlood::ConnectionFlood(quint16 port, int connections, int addresses)
    : m_thread([this, port, connections, addresses] { run(port, connections, addresses); })
{}

ConnectionFlood::~ConnectionFlood()
{
    m_stop = true;
    m_thread.join();
}

void ConnectionFlood::run(quint16 port, int connections, int addresses)
{
    addresses = std::clamp(addresses, 1, 250);
    std::vector<pollfd> polled(static_cast<std::size_t>(connections));
    for (std::size_t i = 0; i < polled.size(); ++i)
        polled[i] = {connectFrom(port, static_cast<int>(i) % addresses + 1), POLLIN, 0};
    while (!m_stop) {
        if (::poll(polled.data(), polled.size(), 20) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            pollfd& entry = polled[i];
            // Nothing is ever sent, so anything readable is the server closing it.
            if (entry.fd >= 0 && entry.revents == 0)
                continue;
            if (entry.fd >= 0) {
                ::close(entry.fd);
                ++m_closed;
            }
            entry.fd = connectFrom(port, static_cast<int>(i) % addresses + 1);
            entry.revents = 0;
        }
    }
    for (const pollfd& entry : polled)
        if (entry.fd >= 0)
            ::close(entry.fd);
}

quint64 allowOpenFiles(quint64 count)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, count));
    ::setrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur;
}

} // namespace vellumtide::test
