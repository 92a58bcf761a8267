#include "DirectBase64.h"

#include <array>
#include <cstdint>

namespace vellumtide::bench::directbase64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Set in the entry of every byte outside the alphabet; no valid quartet reaches it.
constexpr std::uint32_t invalidBit = 1u << 24;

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

} // namespace

std::ptrdiff_t decode(const char* in, std::size_t length, unsigned char* out)
{
    if (length == 0 || length % 4 != 0)
        return -1;
    const std::size_t padding = in[length - 1] != '=' ? 0 : in[length - 2] != '=' ? 1 : 2;
    const auto* text = reinterpret_cast<const unsigned char*>(in);
    std::uint32_t errors = 0;
    unsigned char* next = out;
    const std::size_t fullEnd = length - 4;
    for (std::size_t i = 0; i < fullEnd; i += 4) {
        const std::uint32_t group =
            table0[text[i]] | table1[text[i + 1]] | table2[text[i + 2]] | table3[text[i + 3]];
        errors |= group;
        next[0] = static_cast<unsigned char>(group >> 16);
        next[1] = static_cast<unsigned char>(group >> 8);
        next[2] = static_cast<unsigned char>(group);
        next += 3;
    }
    const unsigned char* last = text + fullEnd;
    std::uint32_t group = table0[last[0]] | table1[last[1]];
    if (padding < 2)
        group |= table2[last[2]];
    if (padding < 1)
        group |= table3[last[3]];
    errors |= group;
    if (errors & invalidBit)
        return -1;
    *next++ = static_cast<unsigned char>(group >> 16);
    if (padding < 2)
        *next++ = static_cast<unsigned char>(group >> 8);
    if (padding < 1)
        *next++ = static_cast<unsigned char>(group);
    return next - out;
}

} // namespace vellumtide::bench::directbase64
