#include "crypto/Base64.h"

#include <array>
#include <cstdint>

namespace vellumtide::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in every table entry of a byte outside the alphabet; no valid quartet can reach it.
constexpr std::uint32_t invalidBit = 1u << 24;

// One table per position in a quartet, each holding the six bits already shifted into
// place, so that a quartet decodes with four look-ups and three ORs.
using DecodeTable = std::array<std::uint32_t, 256>;

constexpr DecodeTable makeTable(unsigned shift)
{
    DecodeTable table{};
    for (auto& entry : table)
        entry = invalidBit;
    for (std::uint32_t value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(alphabet[value])] = value << shift;
    return table;
}

constexpr DecodeTable table0 = makeTable(18);
constexpr DecodeTable table1 = makeTable(12);
constexpr DecodeTable table2 = makeTable(6);
constexpr DecodeTable table3 = makeTable(0);

inline std::uint32_t lookUp(const DecodeTable& table, char c)
{
    return table[static_cast<unsigned char>(c)];
}

} // namespace

QByteArray encode(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    QByteArray text((size + 2) / 3 * 4, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();

    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) |
                                    std::uint32_t{in[i + 2]};
        *out++ = alphabet[(group >> 18) & 0x3f];
        *out++ = alphabet[(group >> 12) & 0x3f];
        *out++ = alphabet[(group >> 6) & 0x3f];
        *out++ = alphabet[group & 0x3f];
    }
    const qsizetype rest = size - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2)
            group |= std::uint32_t{in[i + 1]} << 8;
        *out++ = alphabet[(group >> 18) & 0x3f];
        *out++ = alphabet[(group >> 12) & 0x3f];
        *out++ = rest == 2 ? alphabet[(group >> 6) & 0x3f] : '=';
        *out++ = '=';
    }
    return text;
}

namespace {

// Decodes `text` into `out` and returns the decoded length. `out` may be `text`'s own first
// byte: each quartet is read whole before its three bytes are written, and the output never
// overtakes the input.
std::optional<qsizetype> decodeInto(QByteArrayView text, char* output)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return 0;

    const char* in = text.data();
    const qsizetype padding = in[size - 1] != '=' ? 0 : in[size - 2] != '=' ? 1 : 2;
    auto* out = reinterpret_cast<unsigned char*>(output);

    // Every quartet but the last is free of padding; any "=" there hits invalidBit.
    const qsizetype fullEnd = size - 4;
    std::uint32_t errors = 0;
    for (qsizetype i = 0; i < fullEnd; i += 4) {
        const std::uint32_t group = lookUp(table0, in[i]) | lookUp(table1, in[i + 1]) |
                                    lookUp(table2, in[i + 2]) | lookUp(table3, in[i + 3]);
        errors |= group;
        *out++ = static_cast<unsigned char>(group >> 16);
        *out++ = static_cast<unsigned char>(group >> 8);
        *out++ = static_cast<unsigned char>(group);
    }
    if (errors & invalidBit)
        return std::nullopt;

    const char* last = in + fullEnd;
    std::uint32_t group = lookUp(table0, last[0]) | lookUp(table1, last[1]);
    if (padding < 2)
        group |= lookUp(table2, last[2]);
    if (padding < 1)
        group |= lookUp(table3, last[3]);
    if (group & invalidBit)
        return std::nullopt;
    *out++ = static_cast<unsigned char>(group >> 16);
    if (padding < 2)
        *out++ = static_cast<unsigned char>(group >> 8);
    if (padding < 1)
        *out++ = static_cast<unsigned char>(group);
    return size / 4 * 3 - padding;
}

} // namespace

std::optional<QByteArray> decodeStrict(QByteArrayView text)
{
    QByteArray bytes(text.size() / 4 * 3, Qt::Uninitialized);
    const auto length = decodeInto(text, bytes.data());
    if (!length)
        return std::nullopt;
    bytes.truncate(*length);
    return bytes;
}

std::optional<QByteArray> decodeStrictInPlace(QByteArray&& text)
{
    if (!text.isDetached())
        return decodeStrict(text);
    QByteArray bytes = std::move(text);
    const auto length = decodeInto(bytes, bytes.data());
    if (!length)
        return std::nullopt;
    bytes.truncate(*length);
    return bytes;
}

} // namespace vellumtide::base64
