#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vellumtide::test {

LoopbackClient::LoopbackClient(quint16 port, const char* from)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // Binding before connect makes the server see `from` as the peer's address; a malformed
    // address or a failed bind leaves the client unconnected.
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        close();
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        close();
}

LoopbackClient::~LoopbackClient()
{
    close();
}

bool LoopbackClient::write(QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a peer that has closed into an error here instead of
        // SIGPIPE in the test process; a short send loops on with the rest.
        const ssize_t n = ::send(m_fd, bytes.data() + sent,
                                 static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

void LoopbackClient::finishSending()
{
    ::shutdown(m_fd, SHUT_WR);
}

QByteArray LoopbackClient::readUntilClosed(std::chrono::milliseconds limit)
{
    QByteArray received;
    char chunk[65536];
    for (;;) {
        pollfd waiting{m_fd, POLLIN, 0};
        // The limit applies to each wait for data, not to the whole read, so a server that keeps
        // sending can take longer than `limit` in total.
        const int ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
        if (ready <= 0)
            return received; // time-out: the server is still holding the connection
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the server's orderly close; any other error also ends the read with what arrived
        // so far.
        if (n <= 0)
            return received;
        received.append(chunk, n);
    }
}

bool LoopbackClient::closedWithin(std::chrono::milliseconds limit)
{
    char chunk[4096];
    for (;;) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
    }
}

void LoopbackClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray httpRequest(QByteArrayView body, QByteArrayView method, QByteArrayView target)
{
    return method.toByteArray() + ' ' + target.toByteArray() +
           " HTTP/1.1\r\nHost: desktop.local\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body.toByteArray();
}

QByteArray acceptedResponse()
{
    // Content-Length 11 is the length of {"ok":true}; the rejected body {"ok":false} is one byte
    // longer, hence 12.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
           "Connection: close\r\n\r\n{\"ok\":true}";
}

QByteArray rejectedResponse()
{
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
           "Connection: close\r\n\r\n{\"ok\":false}";
}

} // namespace vellumtide::test
