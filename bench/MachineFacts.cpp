#include "MachineFacts.h"

#include "AnonymousBuffer.h"
#include "DirectBase64.h"
#include "HandoffTarget.h"
#include "Sample.h"
#include "model/UniqueFd.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace vellumtide::bench {

namespace {

// Large enough to dwarf caches and per-call overheads, small enough to repeat quickly.
constexpr std::size_t regionBytes = std::size_t{64} << 20;
constexpr std::size_t loopbackBytes = std::size_t{512} << 20;
constexpr std::size_t loopbackChunk = std::size_t{4} << 20;
constexpr std::size_t fsyncBytes = 10'000'000;
constexpr double megabyte = 1e6;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void emit(const QString& row, int order, double value, const QString& unit)
{
    Sample sample;
    sample.section = QStringLiteral("machine");
    sample.row = row;
    sample.order = order;
    sample.subject = QStringLiteral("machine");
    sample.value = value;
    sample.unit = unit;
    sample.print();
}

// Milliseconds per megabyte to fault in and write fresh anonymous memory.
double freshMemoryCost(bool hugePages)
{
    AnonymousBuffer buffer(hugePages);
    buffer.reserve(regionBytes);
    const auto start = Clock::now();
    std::memset(buffer.data(), 0x5a, regionBytes);
    return secondsSince(start) * 1000 / (double(regionBytes) / megabyte);
}

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Gigabytes per second of AES-256-GCM decryption in place on touched memory.
double aesGcmRate(char* data)
{
    const unsigned char key[32] = {};
    const unsigned char nonce[12] = {};
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    int written = 0;
    const auto start = Clock::now();
    EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_DecryptUpdate(context.get(), bytes, &written, bytes, int(regionBytes));
    return double(regionBytes) / secondsSince(start) / 1e9;
}

// Gigabytes of text per second through the reference's base64 decoder, in place.
double base64Rate(char* data)
{
    constexpr char quartet[] = "QmFz";
    for (std::size_t i = 0; i < regionBytes; i += 4)
        std::memcpy(data + i, quartet, 4);
    const auto start = Clock::now();
    const std::ptrdiff_t decoded =
        directbase64::decode(data, regionBytes, reinterpret_cast<unsigned char*>(data));
    const double seconds = secondsSince(start);
    return decoded > 0 ? double(regionBytes) / seconds / 1e9 : 0;
}

// Gigabytes per second from one loopback TCP socket to another, between touched buffers.
Result<double, QString> loopbackRate()
{
    const UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listening.isValid() ||
        ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening.get(), 1) != 0 ||
        ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Unexpected{QStringLiteral("cannot listen on loopback")};

    std::thread sender([address] {
        const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return;
        const auto chunk = std::make_unique<char[]>(loopbackChunk);
        std::memset(chunk.get(), 1, loopbackChunk);
        for (std::size_t sent = 0; sent < loopbackBytes;) {
            const ssize_t n = ::send(socket.get(), chunk.get(), loopbackChunk, MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                return;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
    });
    const UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto chunk = std::make_unique<char[]>(loopbackChunk);
    std::memset(chunk.get(), 0, loopbackChunk);
    std::size_t received = 0;
    const auto start = Clock::now();
    while (connection.isValid() && received < loopbackBytes) {
        const ssize_t n = ::recv(connection.get(), chunk.get(), loopbackChunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    const double seconds = secondsSince(start);
    sender.join();
    if (received < loopbackBytes)
        return Unexpected{QStringLiteral("the loopback transfer broke off")};
    return double(received) / seconds / 1e9;
}

// Milliseconds to fsync 10 MB just written to a new file in `folder`.
Result<double, QString> fsyncCost(const QString& folder, const char* data)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.fsync-probe"));
    const UniqueFd file(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.isValid() || ::write(file.get(), data, fsyncBytes) != ssize_t(fsyncBytes))
        return Unexpected{QStringLiteral("cannot write in %1").arg(folder)};
    const auto start = Clock::now();
    const int synced = ::fsync(file.get());
    const double milliseconds = secondsSince(start) * 1000;
    ::unlink(path.constData());
    if (synced != 0)
        return Unexpected{QStringLiteral("fsync failed in %1").arg(folder)};
    return milliseconds;
}

} // namespace

Result<void, QString> MachineFacts::measure(int repetitions, const QString& folder,
                                            const QString& place)
{
    AnonymousBuffer warm(false);
    if (!warm.reserve(regionBytes))
        return Unexpected{QStringLiteral("cannot map %1 bytes").arg(regionBytes)};
    std::memset(warm.data(), 1, regionBytes);

    for (int i = 0; i < repetitions; ++i) {
        emit(QStringLiteral("fresh memory, 4 KiB pages: fault-in and write"), 10,
             freshMemoryCost(false), QStringLiteral("ms/MB"));
        emit(QStringLiteral("fresh memory advised as huge pages: fault-in and write"), 20,
             freshMemoryCost(true), QStringLiteral("ms/MB"));

        auto start = Clock::now();
        std::memset(warm.data(), i, regionBytes);
        emit(QStringLiteral("touched memory: write"), 30,
             double(regionBytes) / secondsSince(start) / 1e9, QStringLiteral("GB/s"));

        emit(QStringLiteral("AES-256-GCM decrypt in place, touched memory (OpenSSL)"), 40,
             aesGcmRate(warm.data()), QStringLiteral("GB/s"));
        emit(QStringLiteral("base64 decode in place, table decoder, touched memory"), 50,
             base64Rate(warm.data()), QStringLiteral("GB/s of text"));

        auto loopback = loopbackRate();
        if (!loopback)
            return Unexpected{loopback.error()};
        emit(QStringLiteral("loopback TCP, touched buffers"), 60, *loopback,
             QStringLiteral("GB/s"));

        if (!folder.isEmpty()) {
            auto synced = fsyncCost(folder, warm.data());
            if (!synced)
                return Unexpected{synced.error()};
            emit(QStringLiteral("fsync of 10 MB just written, folder on %1").arg(place), 70,
                 *synced, QStringLiteral("ms"));
        }
    }
    return {};
}

} // namespace vellumtide::bench
