#pragma once

// Internal to the library: decoding an envelope that sits inside a larger JSON document,
// without copying it out first.

#include "model/WireEnvelope.h"

#include <simdjson.h>

#include <optional>

namespace vellumtide::json {

// Decodes `value` with the rules of WireEnvelope::fromJson, as if it were a document of
// its own: anything but an object fails. After a failure the enclosing document can
// still be read on.
std::optional<WireEnvelope> decodeEnvelope(simdjson::ondemand::value& value);

} // namespace vellumtide::json
