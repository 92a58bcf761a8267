#include "LoopbackHttpClient.h"

#include "SocketIo.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vellumtide::bench {

namespace {

// The emulator's answers here are a few hundred bytes; anything far larger is a fault.
constexpr qsizetype maxAnswerBytes = 16 * 1024 * 1024;
constexpr QByteArrayView headerEnd = "\r\n\r\n";

QString systemError(const char* step)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(step),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The value of a header in a response head, names compared without case; empty if absent.
QByteArray headerValue(const QByteArray& head, QByteArrayView name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 &&
            QByteArrayView(line).first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

LoopbackHttpClient::LoopbackHttpClient(quint16 port)
    : m_port(port)
{}

Result<void, QString> LoopbackHttpClient::connectToServer()
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid())
        return Unexpected{systemError("socket")};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Unexpected{systemError("connect")};
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_socket = std::move(socket);
    return {};
}

Result<HttpAnswer, QString> LoopbackHttpClient::request(QByteArrayView method,
                                                        QByteArrayView target, QByteArrayView body)
{
    QByteArray head = method.toByteArray() + ' ' + target.toByteArray() +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                      "\r\nConnection: keep-alive\r\n";
    if (!body.isEmpty())
        head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";

    const bool reused = m_socket.isValid();
    if (!reused) {
        if (auto connected = connectToServer(); !connected)
            return Unexpected{connected.error()};
    }
    auto answer = exchange(head, body);
    if (!answer && reused) {
        // The server may have closed the idle connection; a fresh one settles it.
        m_socket.reset();
        if (auto connected = connectToServer(); !connected)
            return Unexpected{connected.error()};
        answer = exchange(head, body);
    }
    if (!answer)
        m_socket.reset();
    return answer;
}

Result<HttpAnswer, QString> LoopbackHttpClient::exchange(const QByteArray& head,
                                                         QByteArrayView body)
{
    HttpAnswer answer;
    answer.sent = Clock::now();
    if (!sendAll(m_socket.get(), head) || !sendAll(m_socket.get(), body))
        return Unexpected{systemError("send")};

    QByteArray received;
    qsizetype bodyStart = -1;
    qsizetype expected = -1;
    bool closes = false;
    char chunk[16 * 1024];
    while (expected < 0 || received.size() < bodyStart + expected) {
        const ssize_t got = ::recv(m_socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Unexpected{QStringLiteral("the server closed the connection mid-answer")};
        received.append(chunk, got);
        if (received.size() > maxAnswerBytes)
            return Unexpected{QStringLiteral("the answer is too long")};
        if (bodyStart < 0) {
            const qsizetype end = received.indexOf(headerEnd);
            if (end < 0)
                continue;
            bodyStart = end + headerEnd.size();
            const QByteArray responseHead = received.first(end);
            const QList<QByteArray> statusWords =
                responseHead.left(responseHead.indexOf('\r')).split(' ');
            bool ok = statusWords.size() >= 2;
            answer.status = ok ? statusWords.at(1).toInt(&ok) : 0;
            bool hasLength = false;
            expected = headerValue(responseHead, "content-length").toLongLong(&hasLength);
            if (!ok || !hasLength || expected < 0 || expected > maxAnswerBytes)
                return Unexpected{QStringLiteral("an answer without status or length: %1")
                                      .arg(QString::fromLatin1(responseHead))};
            closes =
                headerValue(responseHead, "connection").compare("close", Qt::CaseInsensitive) == 0;
        }
    }
    if (closes)
        m_socket.reset();
    answer.body = received.sliced(bodyStart, expected);
    return answer;
}

} // namespace vellumtide::bench
