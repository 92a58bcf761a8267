// Strict base64 decoding, with and without reusing the text's storage.

#include "crypto/Base64.h"

#include <cstdint>
#include <cstdlib>

using namespace vellumtide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = base64::decodeStrict(text);
    QByteArray copy = text;
    copy.detach();
    if (base64::decodeStrictInPlace(std::move(copy)) != decoded)
        std::abort();
    if (decoded && base64::decodeStrict(base64::encode(*decoded)) != decoded)
        std::abort();
    return 0;
}
