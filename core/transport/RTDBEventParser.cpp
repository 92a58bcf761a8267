#include "transport/RTDBEventParser.h"

#include "model/JsonObjectReader.h"
#include "model/WireEnvelopeJson.h"

#include <QDateTime>

#include <algorithm>

namespace vellumtide {

namespace {

// The only event types that carry data; keep-alive and control events carry none.
constexpr QStringView kPutEvent = u"put";
constexpr QStringView kPatchEvent = u"patch";
// The path of an event about the followed location itself.
constexpr std::string_view kRootPath = "/";

enum class PathKind
{
    missing,
    root,
    child
};

// What the first pass over an event learns: which location changed and whether its new
// value is worth decoding (the last of repeated keys counts).
struct EventShape
{
    PathKind path = PathKind::missing;
    int dataIndex = -1;
    bool dataIsNull = false;
};

std::optional<EventShape> readShape(simdjson::ondemand::document& document)
{
    simdjson::ondemand::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS)
        return std::nullopt;
    EventShape shape;
    int index = 0;
    const auto member = [&](std::string_view key, simdjson::ondemand::value& value) {
        if (key == "path") {
            std::string_view path;
            if (value.get_string().get(path) != simdjson::SUCCESS)
                shape.path = PathKind::missing;
            else
                shape.path = path == kRootPath ? PathKind::root : PathKind::child;
        } else if (key == "data") {
            bool isNull = false;
            if (value.is_null().get(isNull) != simdjson::SUCCESS)
                return false;
            shape.dataIndex = index;
            shape.dataIsNull = isNull;
        }
        ++index;
        return true;
    };
    if (!json::forEachMember(root, member))
        return std::nullopt;
    // Past the last token means nothing follows the object.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return shape;
}

// Hands every member of the inbox object that is an envelope to `visit`, in document
// order. False when the document turns out not to parse.
bool decodeInbox(simdjson::ondemand::value& data, const RTDBEventParser::EnvelopeVisitor& visit)
{
    simdjson::ondemand::object inbox;
    if (data.get_object().get(inbox) != simdjson::SUCCESS)
        return true;
    for (auto field : inbox) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        simdjson::ondemand::value value;
        if (field.value().get(value) != simdjson::SUCCESS)
            return false;
        if (auto envelope = json::decodeEnvelope(value))
            visit(QString::fromUtf8(key.data(), qsizetype(key.size())), std::move(*envelope));
    }
    return true;
}

// The key of a child path "/<key>"; a deeper path names no child of the inbox.
QString childKey(std::string_view path)
{
    if (!path.starts_with('/'))
        return {};
    const std::string_view key = path.substr(1);
    if (key.find('/') != std::string_view::npos)
        return {};
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace

bool RTDBEventParser::visitEnvelopes(QStringView eventType, const QByteArray& jsonData,
                                     const EnvelopeVisitor& visit)
{
    if (eventType != kPutEvent && eventType != kPatchEvent)
        return true;

    simdjson::padded_string copy;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    if (parser.iterate(json::paddedView(jsonData, copy)).get(document) != simdjson::SUCCESS)
        return false;
    const auto shape = readShape(document);
    if (!shape)
        return false;
    if (shape->path == PathKind::missing || shape->dataIndex < 0 || shape->dataIsNull)
        return true;

    // Second pass, straight to the chosen "data" member.
    document.rewind();
    simdjson::ondemand::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS)
        return false;
    int index = 0;
    std::string_view path;
    for (auto field : root) {
        std::string_view name;
        if (field.unescaped_key().get(name) != simdjson::SUCCESS)
            return false;
        if (name == "path" && index < shape->dataIndex) {
            simdjson::ondemand::value value;
            if (field.value().get(value) != simdjson::SUCCESS ||
                value.get_string().get(path) != simdjson::SUCCESS)
                return false;
        }
        if (index++ != shape->dataIndex)
            continue;
        simdjson::ondemand::value data;
        if (field.value().get(data) != simdjson::SUCCESS)
            return false;
        if (shape->path == PathKind::child) {
            auto envelope = json::decodeEnvelope(data);
            if (envelope)
                visit(childKey(path), std::move(*envelope));
            return true;
        }
        return decodeInbox(data, visit);
    }
    return false;
}

QList<WireEnvelope> RTDBEventParser::parseEnvelopes(QStringView eventType,
                                                    const QByteArray& jsonData)
{
    QList<WireEnvelope> envelopes;
    const bool parsed =
        visitEnvelopes(eventType, jsonData, [&envelopes](const QString&, WireEnvelope envelope) {
            envelopes.append(std::move(envelope));
        });
    if (!parsed)
        return {};
    std::stable_sort(
        envelopes.begin(), envelopes.end(),
        [](const WireEnvelope& a, const WireEnvelope& b) { return a.createdAtMs < b.createdAtMs; });
    return envelopes;
}

bool RTDBEventParser::isStale(qint64 createdAtMs, qint64 nowMs, qint64 maxAgeMs)
{
    qint64 age = 0;
    if (__builtin_sub_overflow(nowMs, createdAtMs, &age))
        return createdAtMs < nowMs; // the true age lies beyond any 64-bit limit
    return age > maxAgeMs;
}

qint64 RTDBEventParser::currentTimeMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace vellumtide
