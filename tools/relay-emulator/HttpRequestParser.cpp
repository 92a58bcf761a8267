#include "HttpRequestParser.h"

#include <algorithm>
#include <optional>

namespace vellumtide::emulator {

namespace {

// The blank line that ends the header block.
constexpr QByteArrayView headTerminator = "\r\n\r\n";

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

// Content-Length is plain decimal digits; anything else is refused rather than guessed.
std::optional<qsizetype> parseLength(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qsizetype value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

void HttpRequestParser::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

HttpRequestParser::Outcome HttpRequestParser::next()
{
    if (m_failure) {
        return *m_failure;
    }
    if (!m_haveHead) {
        const qsizetype headEnd = m_buffer.indexOf(headTerminator, m_scanFrom);
        if (headEnd < 0) {
            if (m_buffer.size() > maxHeaderBytes) {
                m_failure = Failure{431, "request header too large"};
                return *m_failure;
            }
            // A terminator may straddle this read and the next one.
            m_scanFrom = std::max<qsizetype>(0, m_buffer.size() - (headTerminator.size() - 1));
            return NeedMore{};
        }
        if (headEnd > maxHeaderBytes) {
            m_failure = Failure{431, "request header too large"};
            return *m_failure;
        }
        const auto headOutcome = parseHead(headEnd);
        if (const auto* failure = std::get_if<Failure>(&headOutcome)) {
            m_failure = *failure;
            return *m_failure;
        }
        m_haveHead = true;
        m_headBytes = headEnd + headTerminator.size();
        m_buffer.reserve(m_headBytes + m_bodyBytes);
    }
    if (m_buffer.size() - m_headBytes < m_bodyBytes) {
        return NeedMore{};
    }
    HttpRequest request = std::move(m_pending);
    request.body = m_buffer.mid(m_headBytes, m_bodyBytes);
    m_buffer.remove(0, m_headBytes + m_bodyBytes);
    m_pending = HttpRequest{};
    m_haveHead = false;
    m_headBytes = 0;
    m_bodyBytes = 0;
    m_scanFrom = 0;
    return request;
}

std::variant<HttpRequestParser::NeedMore, HttpRequestParser::Failure>
HttpRequestParser::parseHead(qsizetype headEnd)
{
    const QByteArrayView head = QByteArrayView(m_buffer).first(headEnd);
    qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0) {
        lineEnd = head.size();
    }
    const QByteArrayView requestLine = head.first(lineEnd);
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1) {
        return Failure{400, "malformed request line"};
    }
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    if (version == "HTTP/1.1") {
        m_pending.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        m_pending.minorVersion = 0;
    } else {
        return Failure{505, "only HTTP/1.0 and HTTP/1.1 are served"};
    }
    m_pending.method = requestLine.first(firstSpace).toByteArray();
    const QByteArrayView target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    if (!target.startsWith('/')) {
        return Failure{400, "request target must be an absolute path"};
    }
    const qsizetype question = target.indexOf('?');
    m_pending.path = (question < 0 ? target : target.first(question)).toByteArray();
    m_pending.query = question < 0 ? QByteArray() : target.sliced(question + 1).toByteArray();

    qsizetype lineStart = lineEnd + 2;
    while (lineStart < head.size()) {
        qsizetype end = head.indexOf("\r\n", lineStart);
        if (end < 0) {
            end = head.size();
        }
        const QByteArrayView line = head.sliced(lineStart, end - lineStart);
        lineStart = end + 2;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return Failure{400, "malformed header line"};
        }
        m_pending.headers.emplaceBack(line.first(colon).toByteArray().toLower(),
                                      trimmed(line.sliced(colon + 1)).toByteArray());
    }

    if (!m_pending.header("transfer-encoding").isEmpty()) {
        return Failure{501, "chunked request bodies are not supported"};
    }
    const QByteArray lengthText = m_pending.header("content-length");
    if (lengthText.isEmpty()) {
        m_bodyBytes = 0;
        return NeedMore{};
    }
    const auto length = parseLength(trimmed(lengthText));
    if (!length) {
        return Failure{400, "malformed Content-Length"};
    }
    if (*length > maxBodyBytes) {
        return Failure{413, "request body too large"};
    }
    m_bodyBytes = *length;
    return NeedMore{};
}

} // namespace vellumtide::emulator
