#pragma once

// Internal to the library: decoding an envelope that sits inside a larger JSON document,
// without copying it out first.

#include "model/WireEnvelope.h"

#include <simdjson.h>

#include <QByteArray>

#include <optional>

namespace vellumtide::json {

// Decodes `value` with the rules of WireEnvelope::fromJson, as if it were a document of
// its own: anything but an object fails. After a failure the enclosing document can
// still be read on.
std::optional<WireEnvelope> decodeEnvelope(simdjson::ondemand::value& value);

// Decodes the JSON in `buffer`'s bytes [offset, offset + length), which must be followed
// by `padding` readable bytes, and keeps the ciphertext inside `buffer` itself, which the
// envelope then owns: a request's largest field is never copied.
std::optional<WireEnvelope> decodeEnvelopeTakingBuffer(QByteArray&& buffer, qsizetype offset,
                                                       qsizetype length);

} // namespace vellumtide::json
