#pragma once

// Internal to the library: strict reading of JSON objects with simdjson's On-Demand API.

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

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

// One member an object may have: its key, whether the object must have it, and how its
// value is read (`read(value)` returns false to reject the document).
enum class Presence
{
    required,
    optional,
};

template <typename Read> struct Member
{
    std::string_view key;
    Presence presence;
    Read read;
};

// Readers that store a member's value in a field of the matching type.
inline auto into(QString& field)
{
    return [&field](simdjson::ondemand::value& value) { return readText(value, field); };
}
inline auto into(QByteArray& field)
{
    return [&field](simdjson::ondemand::value& value) { return readBytes(value, field); };
}
inline auto into(qint64& field)
{
    return [&field](simdjson::ondemand::value& value) { return readInt64(value, field); };
}
inline auto into(std::optional<QString>& field)
{
    return [&field](simdjson::ondemand::value& value) { return readOptionalText(value, field); };
}

template <typename Read> Member<Read> required(std::string_view key, Read read)
{
    return {key, Presence::required, std::move(read)};
}

template <typename Read> Member<Read> optional(std::string_view key, Read read)
{
    return {key, Presence::optional, std::move(read)};
}

// The members an object may have, as a callback for forEachMember: a known key is read by
// its member's reader (a repeated key is read again), any other value is checked by
// skipValidated, so every decoder treats unknown members alike.
template <typename... Reads> class MemberTable
{
public:
    explicit MemberTable(Member<Reads>... members)
        : m_members(std::move(members)...)
    {}

    bool operator()(std::string_view key, simdjson::ondemand::value& value)
    {
        return std::apply(
            [&](auto&... member) {
                std::size_t index = 0;
                bool known = false;
                bool accepted = true;
                const auto tryMember = [&](auto& candidate) {
                    if (!known && candidate.key == key) {
                        known = true;
                        m_seen[index] = true;
                        accepted = candidate.read(value);
                    }
                    ++index;
                };
                (tryMember(member), ...);
                return known ? accepted : skipValidated(value);
            },
            m_members);
    }

    // Whether every required member has been read.
    bool complete() const
    {
        return std::apply(
            [this](const auto&... member) {
                std::size_t index = 0;
                bool missing = false;
                ((missing = missing || (member.presence == Presence::required && !m_seen[index]),
                  ++index),
                 ...);
                return !missing;
            },
            m_members);
    }

private:
    std::tuple<Member<Reads>...> m_members;
    std::array<bool, sizeof...(Reads)> m_seen{};
};

// Reads the single object in `json` against `table`: fails as forEachMember does, or when a
// required member is missing.
template <typename Table> bool readObject(simdjson::padded_string_view json, Table& table)
{
    return forEachMember(json, table) && table.complete();
}

template <typename Table> bool readObject(simdjson::ondemand::object& object, Table& table)
{
    return forEachMember(object, table) && table.complete();
}

} // namespace vellumtide::json
