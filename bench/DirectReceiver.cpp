#include "DirectReceiver.h"

#include "DirectBase64.h"
#include "SocketIo.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::bench {

namespace {

// Room for the request's header and the first bytes of its body before the body has a
// buffer of its own.
constexpr std::size_t headBytes = 64 * 1024;
constexpr int gcmTagLength = 16;
constexpr int gcmNonceLength = 12;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The string value of `key` ("name":"value") within [from, to), as its position and length.
struct Span
{
    char* data = nullptr;
    std::size_t size = 0;
};

Span findString(char* from, char* to, std::string_view key)
{
    const auto* at = static_cast<char*>(
        ::memmem(from, static_cast<std::size_t>(to - from), key.data(), key.size()));
    if (!at)
        return {};
    char* value = const_cast<char*>(at) + key.size();
    const auto* end =
        static_cast<char*>(std::memchr(value, '"', static_cast<std::size_t>(to - value)));
    if (!end)
        return {};
    return {value, static_cast<std::size_t>(end - value)};
}

// Looks for `key` on both sides of the ciphertext's value, never inside it.
Span findOutside(char* body, char* end, const Span& ciphertext, std::string_view key)
{
    Span found = findString(body, ciphertext.data, key);
    if (!found.data)
        found = findString(ciphertext.data + ciphertext.size, end, key);
    return found;
}

std::size_t contentLength(std::string_view header)
{
    constexpr std::string_view name = "content-length:";
    std::size_t lineStart = 0;
    while (lineStart < header.size()) {
        std::size_t lineEnd = header.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = header.size();
        const std::string_view line = header.substr(lineStart, lineEnd - lineStart);
        if (line.size() > name.size() &&
            ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::size_t value = 0;
            for (const char c : line.substr(name.size())) {
                if (c >= '0' && c <= '9')
                    value = value * 10 + static_cast<std::size_t>(c - '0');
            }
            return value;
        }
        lineStart = lineEnd + 2;
    }
    return 0;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

DirectReceiver::DirectReceiver(Options options)
    : m_options(std::move(options))
    , m_body(m_options.hugePages)
{}

DirectReceiver::~DirectReceiver()
{
    // Wakes the blocking accept; the thread then sees the socket refuse and ends.
    if (m_listening.isValid())
        ::shutdown(m_listening.get(), SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

Result<quint16, QString> DirectReceiver::start(ArrivalHandler onArrival)
{
    if (m_options.key.size() != 32)
        return Unexpected{QStringLiteral("the reference needs a 32-byte key")};
    m_folder.reset(::open(QFile::encodeName(m_options.folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder.isValid())
        return Unexpected{QStringLiteral("cannot open the folder %1").arg(m_options.folder)};

    m_listening.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!m_listening.isValid() ||
        ::bind(m_listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(m_listening.get(), SOMAXCONN) != 0 ||
        ::getsockname(m_listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Unexpected{QStringLiteral("cannot listen on loopback")};

    m_onArrival = std::move(onArrival);
    m_thread = std::thread([this] { serve(); });
    return ntohs(address.sin_port);
}

void DirectReceiver::serve()
{
    for (;;) {
        const UniqueFd connection(::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.isValid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down
        }
        Arrival arrival = handle(connection.get());
        sendAll(
            connection.get(),
            arrival.accepted
                ? QByteArrayView("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}")
                : QByteArrayView("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 12\r\nConnection: close\r\n\r\n{\"ok\":false}"));
        m_onArrival(std::move(arrival));
    }
}

Arrival DirectReceiver::handle(int connection)
{
    Arrival arrival;
    arrival.accepted = false;
    const auto stamp = [&arrival](const char* stage) {
        arrival.stages.emplace_back(stage, Clock::now());
    };

    // The header, and whatever part of the body came with it.
    std::array<char, headBytes> head;
    std::size_t headFilled = 0;
    std::size_t bodyStart = 0;
    while (bodyStart == 0) {
        if (headFilled == head.size())
            return arrival;
        const ssize_t got =
            ::recv(connection, head.data() + headFilled, head.size() - headFilled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return arrival;
        const std::size_t searchFrom = headFilled >= 3 ? headFilled - 3 : 0;
        headFilled += static_cast<std::size_t>(got);
        const auto* end = static_cast<const char*>(
            ::memmem(head.data() + searchFrom, headFilled - searchFrom, "\r\n\r\n", 4));
        if (end)
            bodyStart = static_cast<std::size_t>(end - head.data()) + 4;
    }
    const std::size_t bodySize = contentLength(std::string_view(head.data(), bodyStart - 4));
    if (bodySize == 0 || !m_body.reserve(bodySize))
        return arrival;

    // The body, straight into its buffer.
    char* body = m_body.data();
    std::size_t filled = std::min(headFilled - bodyStart, bodySize);
    std::memcpy(body, head.data() + bodyStart, filled);
    while (filled < bodySize) {
        const ssize_t got = ::recv(connection, body + filled, bodySize - filled, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return arrival;
        filled += static_cast<std::size_t>(got);
    }
    stamp("received");

    char* const bodyEnd = body + bodySize;
    const Span ciphertext = findString(body, bodyEnd, R"("ciphertextB64":")");
    if (!ciphertext.data)
        return arrival;
    const Span nonceText = findOutside(body, bodyEnd, ciphertext, R"("nonceB64":")");
    const Span id = findOutside(body, bodyEnd, ciphertext, R"("id":")");
    if (!nonceText.data || !id.data || id.size == 0 || std::memchr(id.data, '/', id.size))
        return arrival;
    arrival.id = QString::fromLatin1(id.data, static_cast<qsizetype>(id.size));
    stamp("located");

    std::array<unsigned char, 24> nonce{};
    if (nonceText.size > 24 ||
        directbase64::decode(nonceText.data, nonceText.size, nonce.data()) != gcmNonceLength)
        return arrival;
    auto* sealed = reinterpret_cast<unsigned char*>(ciphertext.data);
    const std::ptrdiff_t sealedLength =
        directbase64::decode(ciphertext.data, ciphertext.size, sealed);
    if (sealedLength < gcmTagLength)
        return arrival;
    stamp("decoded");

    const int plainLength = static_cast<int>(sealedLength) - gcmTagLength;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(m_options.key.constData()),
                           nonce.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), sealed, &written, sealed, plainLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength,
                            sealed + plainLength) != 1 ||
        EVP_DecryptFinal_ex(context.get(), sealed + written, &finalWritten) != 1)
        return arrival;
    stamp("decrypted");

    const std::string name(id.data, id.size);
    const std::string finalName = name + ".jpg";
    const std::string temporaryName = "." + name + ".tmp";
    const UniqueFd file(::openat(m_folder.get(), temporaryName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.isValid() ||
        !writeAll(file.get(), ciphertext.data, static_cast<std::size_t>(plainLength))) {
        ::unlinkat(m_folder.get(), temporaryName.c_str(), 0);
        return arrival;
    }
    stamp("written");
    if (::fsync(file.get()) != 0 ||
        ::renameat(m_folder.get(), temporaryName.c_str(), m_folder.get(), finalName.c_str()) != 0 ||
        ::fsync(m_folder.get()) != 0) {
        ::unlinkat(m_folder.get(), temporaryName.c_str(), 0);
        return arrival;
    }
    stamp("flushed");

    arrival.accepted = true;
    arrival.at = arrival.stages.back().second;
    arrival.filePath = m_options.folder + u'/' + QString::fromStdString(finalName);
    return arrival;
}

} // namespace vellumtide::bench
