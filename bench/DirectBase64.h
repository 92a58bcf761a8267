#pragma once

// The reference's base64 decoder: strict padded base64 with four look-up tables, able to
// decode in place.

#include <cstddef>

namespace vellumtide::bench::directbase64 {

// Decodes `length` characters at `in` into `out`, which may be `in` itself: each quartet
// is read before its three bytes are written, and those land before the next quartet.
// Returns the decoded length, or -1 for anything but valid padded base64.
std::ptrdiff_t decode(const char* in, std::size_t length, unsigned char* out);

} // namespace vellumtide::bench::directbase64
