// Clients for flooding a local receiver over loopback (scripts/flood-receiver.sh), each
// role in a process of its own so that the attack and the measured phone do not share an
// interpreter or a thread:
//
//   vellumtide-flood-client hostile PORT CONNECTIONS ADDRESSES RATE SECONDS
//     keeps CONNECTIONS silent connections from 127.0.1.1 up to 127.0.1.ADDRESSES, closing
//     the oldest and opening a new one RATE times a second (and at once when the server
//     closes one), until SECONDS pass or standard input closes; prints "flooding" once all
//     are under way and "opened N SECONDS" at the end.
//   vellumtide-flood-client phone PORT KIND COUNT BODY_BYTES
//     sends COUNT envelopes of KIND with a body of BODY_BYTES from 127.0.0.2, one after
//     another, and prints "KIND served/tries median-ms max-ms".
//
// Only loopback addresses are ever used, and every run is bounded in count and time.

#include "model/WireEnvelope.h"
#include "support/ConnectionFlood.h"

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace vellumtide;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int usageStatus = 2;
constexpr std::chrono::seconds longestRun{600};
constexpr std::chrono::seconds phoneRequestLimit{30};

quint32 loopback(quint32 second, quint32 third, quint32 fourth)
{
    return (127u << 24) | (second << 16) | (third << 8) | fourth;
}

int hostile(quint16 port, int connections, int addresses, double rate, double seconds)
{
    // Two descriptors a connection at times: the one closing and its replacement.
    test::allowOpenFiles(static_cast<quint64>(4 * connections + 64));
    addresses = std::clamp(addresses, 1, 250);
    const auto hostOf = [addresses](std::size_t slot) {
        return loopback(0, 1, static_cast<quint32>(slot % static_cast<std::size_t>(addresses)) + 1);
    };
    // The last entry watches standard input: its end stops the flood.
    std::vector<pollfd> polled(static_cast<std::size_t>(connections) + 1);
    for (std::size_t i = 0; i + 1 < polled.size(); ++i)
        polled[i] = {test::connectFromLoopback(port, hostOf(i)), POLLIN, 0};
    polled.back() = {STDIN_FILENO, POLLIN, 0};
    std::printf("flooding\n");
    std::fflush(stdout);

    const auto reopen = [&](std::size_t slot) {
        if (polled[slot].fd >= 0)
            ::close(polled[slot].fd);
        polled[slot].fd = test::connectFromLoopback(port, hostOf(slot));
        polled[slot].revents = 0;
    };
    const auto started = Clock::now();
    const auto deadline =
        started + std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(seconds)),
                                            longestRun);
    long long opened = 0;
    std::size_t oldest = 0;
    for (auto now = started; now < deadline; now = Clock::now()) {
        const auto due =
            static_cast<long long>(rate * std::chrono::duration<double>(now - started).count());
        for (; opened < due; ++opened) {
            reopen(oldest);
            oldest = (oldest + 1) % (polled.size() - 1);
        }
        if (::poll(polled.data(), polled.size(), 1) < 0 && errno != EINTR)
            break;
        if (polled.back().revents != 0)
            break;
        for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
            // Nothing is ever sent, so anything to read is the server closing it.
            if (polled[i].fd < 0 || polled[i].revents != 0) {
                reopen(i);
                ++opened;
            }
        }
    }
    for (std::size_t i = 0; i + 1 < polled.size(); ++i)
        if (polled[i].fd >= 0)
            ::close(polled[i].fd);
    std::printf("opened %lld %.2f\n", opened,
                std::chrono::duration<double>(Clock::now() - started).count());
    return 0;
}

QByteArray requestOf(HandoffKind kind, qsizetype bodyBytes)
{
    WireEnvelope envelope;
    envelope.kind = kind;
    envelope.senderId = QStringLiteral("phone");
    envelope.nonceB64 = "AAAAAAAAAAAAAAAA";
    if (kind == HandoffKind::photo)
        envelope.mimeType = QStringLiteral("image/jpeg");
    const qsizetype frame = envelope.toJson().size();
    envelope.ciphertextB64 = QByteArray(std::max<qsizetype>(bodyBytes - frame, 4), 'Q');
    const QByteArray body = envelope.toJson();
    return "POST /handoff HTTP/1.1\r\nHost: desktop.local\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The time one request took until its whole answer, or nothing when it was not "200 OK".
std::optional<double> sendOnce(quint16 port, const QByteArray& request)
{
    const auto started = Clock::now();
    const int fd = test::connectFromLoopback(port, loopback(0, 0, 2), true);
    if (fd < 0)
        return std::nullopt;
    timeval limit{.tv_sec = phoneRequestLimit.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (qsizetype sent = 0; sent < request.size();) {
        const auto n = ::send(fd, request.constData() + sent,
                              static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the answer, if any, still tells
        sent += n;
    }
    std::string answer;
    char chunk[4096];
    for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 200", 0) != 0)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

int phone(quint16 port, HandoffKind kind, int count, qsizetype bodyBytes)
{
    const QByteArray request = requestOf(kind, bodyBytes);
    std::vector<double> served;
    for (int i = 0; i < count; ++i)
        if (const auto took = sendOnce(port, request))
            served.push_back(*took);
    std::sort(served.begin(), served.end());
    const double median = served.empty() ? 0 : served[served.size() / 2];
    const double longest = served.empty() ? 0 : served.back();
    std::printf("%s %zu/%d %.1f %.1f\n", qPrintable(rawValue(kind)), served.size(), count, median,
                longest);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: vellumtide-flood-client hostile PORT CONNECTIONS ADDRESSES "
                         "RATE SECONDS\n"
                         "       vellumtide-flood-client phone PORT KIND COUNT BODY_BYTES\n");
    return usageStatus;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return usage();
    const auto port = static_cast<quint16>(std::strtoul(args[1].c_str(), nullptr, 10));
    if (args[0] == "hostile" && args.size() == 6)
        return hostile(port, std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                       std::atof(args[4].c_str()), std::atof(args[5].c_str()));
    if (args[0] == "phone" && args.size() == 5) {
        const auto kind = fromRawValue<HandoffKind>(std::string_view(args[2]));
        if (!kind)
            return usage();
        return phone(port, *kind, std::atoi(args[3].c_str()),
                     static_cast<qsizetype>(std::atoll(args[4].c_str())));
    }
    return usage();
}
