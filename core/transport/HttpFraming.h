#pragma once

// Internal to the library: framing of one HTTP/1.1 request by its header and Content-Length.

#include <QByteArrayView>

#include <optional>

namespace vellumtide::http {

struct RequestHead
{
    qsizetype bodyOffset = 0; // first byte after the header's CR LF CR LF
    qint64 contentLength = 0; // 0 when missing or unreadable; may be negative
};

// The head of the request in `buffer`, once its header end has arrived and the header is
// valid UTF-8. The head never changes as more bytes arrive, so a reader parses it once.
// `searchFrom` lets a caller that has already searched a prefix skip it.
std::optional<RequestHead> parseRequestHead(QByteArrayView buffer, qsizetype searchFrom = 0);

// The body of the complete request at the start of `buffer`: its head has ended and
// Content-Length bytes have arrived after it. Absent while incomplete, and for a missing,
// unreadable, zero or negative Content-Length.
std::optional<QByteArrayView> completeBody(QByteArrayView buffer);

// Content-Length as a request's header states it: the last such line wins, and a value
// that is not a signed 64-bit decimal reads as 0.
qint64 contentLengthOf(QByteArrayView header);

} // namespace vellumtide::http
