#include "LoopbackSender.h"

#include "SocketIo.h"
#include "model/UniqueFd.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vellumtide::bench {

namespace {

// Longest answer kept; the receivers answer with well under a hundred bytes.
constexpr qsizetype maxAnswerBytes = 4096;

QString systemError(const char* step)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(step),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

bool sendFileRange(int socket, int file, off_t from, off_t to)
{
    off_t offset = from;
    while (offset < to) {
        const ssize_t sent =
            ::sendfile(socket, file, &offset, static_cast<std::size_t>(to - offset));
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (sent == 0)
            return false; // the file is shorter than it was
    }
    return true;
}

} // namespace

Result<SendReport, QString> LoopbackSender::send(quint16 port, const EnvelopeFile& envelope,
                                                 QByteArrayView id)
{
    if (id.size() != EnvelopeFile::idLength)
        return Unexpected{QStringLiteral("an envelope id has 36 characters")};
    const UniqueFd file(::open(QFile::encodeName(envelope.path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        return Unexpected{systemError("open envelope")};
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid())
        return Unexpected{systemError("socket")};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Unexpected{systemError("connect")};

    const QByteArray header =
        "POST /handoff HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(envelope.bodySize) + "\r\n\r\n";
    const auto idStart = static_cast<off_t>(envelope.idOffset);
    const auto idEnd = static_cast<off_t>(envelope.idOffset + EnvelopeFile::idLength);

    SendReport report;
    report.requestBytes = header.size() + envelope.bodySize;
    report.firstByte = Clock::now();
    if (!sendAll(socket.get(), header, MSG_MORE) ||
        !sendFileRange(socket.get(), file.get(), 0, idStart) ||
        !sendAll(socket.get(), id, MSG_MORE) ||
        !sendFileRange(socket.get(), file.get(), idEnd, static_cast<off_t>(envelope.bodySize)))
        return Unexpected{systemError("send")};
    // Push out what MSG_MORE held back.
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    QByteArray answer;
    char chunk[1024];
    while (answer.size() < maxAnswerBytes) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(chunk, got);
    }
    report.statusLine = answer.left(answer.indexOf("\r\n"));
    return report;
}

} // namespace vellumtide::bench
