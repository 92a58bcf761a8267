#pragma once

// Internal to the library: strict reading of JSON objects with simdjson's On-Demand API.

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <optional>
#include <string_view>

namespace vellumtide::json {

// Bytes that simdjson may read past the end of a document.
inline constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;

// Calls `member(key, value)` for each member of `object` in document order; `member`
// returns false to stop. Returns false on a syntax error or a stop. After a stop the
// enclosing document can still be read on: unread content is skipped.
template <typename MemberFn>
bool forEachMember(simdjson::ondemand::object& object, MemberFn&& member)
{
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        simdjson::ondemand::value value;
        if (field.value().get(value) != simdjson::SUCCESS)
            return false;
        if (!member(key, value))
            return false;
    }
    return true;
}

// Reads `json`, which must hold exactly one JSON object, and calls
// `member(key, value)` for each member in document order; `member` returns false to
// reject the document. Keys are unescaped. Returns false on any syntax error, a root
// that is not an object, trailing content, or a rejected member.
template <typename MemberFn>
bool forEachMember(simdjson::padded_string_view json, MemberFn&& member)
{
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (parser.iterate(json).get(doc) != simdjson::SUCCESS)
        return false;
    simdjson::ondemand::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS)
        return false;
    if (!forEachMember(object, member))
        return false;
    // Past the last token means nothing follows the object.
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Views `bytes` for simdjson, copying into `storage` only when the array lacks padding.
simdjson::padded_string_view paddedView(const QByteArray& bytes, simdjson::padded_string& storage);

// Each reader accepts exactly one JSON type and returns false for any other.
bool readText(simdjson::ondemand::value& value, QString& out);
bool readBytes(simdjson::ondemand::value& value, QByteArray& out);
// A string without escapes is left where it stands in the document and `view` shows its
// content; one with escapes is unescaped into `copy` and `view` is left null. Large
// base64 fields are thus never copied while the document is read.
bool readStringInPlace(simdjson::ondemand::value& value, std::optional<std::string_view>& view,
                       QByteArray& copy);
bool readInt64(simdjson::ondemand::value& value, qint64& out);
// A string, or null for absent.
bool readOptionalText(simdjson::ondemand::value& value, std::optional<QString>& out);

// Reads over a value of any type, nested ones included, and tells whether it is
// well-formed JSON. On-Demand skips unread values by their brackets alone, so members a
// reader does not use are passed through this to keep malformed documents out.
// Values nested deeper than maxSkippedDepth are refused: the walk recurses, and a peer's
// few kilobytes of brackets must not exhaust the stack.
inline constexpr int maxSkippedDepth = 64;
bool skipValidated(simdjson::ondemand::value& value);

} // namespace vellumtide::json
