// Request framing: the head parser, its incremental use by the receiver, and the body.

#include "transport/HttpFraming.h"

#include <cstdint>
#include <cstdlib>

using namespace vellumtide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    const auto head = http::parseRequestHead(bytes);
    if (head) {
        if (head->bodyOffset < 4 || head->bodyOffset > bytes.size() ||
            !bytes.first(head->bodyOffset).endsWith("\r\n\r\n"))
            std::abort();
    }
    // The receiver searches only past what it searched before; that must find the same head.
    const qsizetype split = size == 0 ? 0 : data[0] % (bytes.size() + 1);
    if (!http::parseRequestHead(bytes.first(split))) {
        const auto resumed = http::parseRequestHead(bytes, split - 3);
        if (resumed.has_value() != head.has_value() ||
            (head && (resumed->bodyOffset != head->bodyOffset ||
                      resumed->contentLength != head->contentLength)))
            std::abort();
    }
    const auto body = http::completeBody(bytes);
    if (body) {
        if (!head || head->contentLength <= 0 || body->size() != head->contentLength ||
            body->data() != bytes.data() + head->bodyOffset)
            std::abort();
    } else if (head && head->contentLength > 0 &&
               bytes.size() - head->bodyOffset >= head->contentLength) {
        std::abort();
    }
    return 0;
}
