// The envelope reader, on its own and in place inside a request buffer as the receiver
// uses it.

#include "model/WireEnvelope.h"
#include "model/WireEnvelopeJson.h"

#include <cstdint>
#include <cstdlib>

using namespace vellumtide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto envelope = WireEnvelope::fromJson(json);

    QByteArray request = "HEAD" + json;
    request.reserve(request.size() + WireEnvelope::jsonPaddingBytes());
    const auto inPlace = json::decodeEnvelopeTakingBuffer(std::move(request), 4, json.size());
    if (envelope != inPlace && !(json.isEmpty() && !inPlace))
        std::abort();

    if (envelope && WireEnvelope::fromJson(envelope->toJson()) != envelope)
        std::abort();
    return 0;
}
