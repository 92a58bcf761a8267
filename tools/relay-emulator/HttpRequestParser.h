#pragma once

#include "HttpRequest.h"

#include <QByteArray>

#include <optional>
#include <variant>

namespace vellumtide::emulator {

// Frames HTTP/1.1 requests out of the bytes of one connection: a header block ended by
// an empty line, then exactly Content-Length bytes of body. Chunked request bodies are
// refused. Every length is checked against a cap before memory is reserved for it.
// Not thread-safe; owned by one connection.
class HttpRequestParser final
{
public:
    // A request that cannot be served; the connection answers with this status and closes.
    struct Failure
    {
        int status = 400;
        QByteArray message;
    };
    struct NeedMore
    {};
    using Outcome = std::variant<NeedMore, HttpRequest, Failure>;

    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

    void append(QByteArrayView bytes);
    // Takes the next complete request out of the buffer. After a Failure the parser
    // stays failed: the connection is not in a known state any more.
    Outcome next();
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    std::variant<NeedMore, Failure> parseHead(qsizetype headEnd);

    QByteArray m_buffer;
    qsizetype m_scanFrom = 0;
    bool m_haveHead = false;
    qsizetype m_headBytes = 0;
    qsizetype m_bodyBytes = 0;
    HttpRequest m_pending;
    std::optional<Failure> m_failure;
};

} // namespace vellumtide::emulator
