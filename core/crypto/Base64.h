#pragma once

// Internal to the library: base64 in the standard alphabet with "=" padding and no line
// breaks, decoded strictly.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vellumtide::base64 {

QByteArray encode(QByteArrayView bytes);

// Absent for anything but padded base64: a character outside the alphabet, whitespace or
// a line break, a length that is not a multiple of four, missing or misplaced padding.
// The empty text is the empty byte string. Like common decoders, unused low bits in the
// last character are ignored.
std::optional<QByteArray> decodeStrict(QByteArrayView text);

// As decodeStrict, reusing `text`'s own storage for the bytes when no one else shares it,
// so a large payload is decoded without a second buffer.
std::optional<QByteArray> decodeStrictInPlace(QByteArray&& text);

} // namespace vellumtide::base64
