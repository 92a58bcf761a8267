#include "model/WireEnvelope.h"

#include "model/JsonObjectReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide {

namespace {

// Required keys, one bit each, so a decoder can tell which ones it has seen.
enum RequiredKey : unsigned {
    ProtocolVersion = 1u << 0,
    Id = 1u << 1,
    Kind = 1u << 2,
    SenderId = 1u << 3,
    CreatedAtMs = 1u << 4,
    NonceB64 = 1u << 5,
    CiphertextB64 = 1u << 6,
    AllRequired = (1u << 7) - 1,
};

bool readKind(simdjson::ondemand::value& value, HandoffKind& out)
{
    std::string_view raw;
    if (value.get_string().get(raw) != simdjson::SUCCESS)
        return false;
    const auto kind = fromRawValue<HandoffKind>(raw);
    if (!kind)
        return false;
    out = *kind;
    return true;
}

} // namespace

std::optional<WireEnvelope> WireEnvelope::fromJson(const QByteArray& json)
{
    simdjson::padded_string copy;
    const simdjson::padded_string_view padded = json::paddedView(json, copy);
    return fromPaddedJson(QByteArrayView(padded.data(), static_cast<qsizetype>(padded.size())));
}

std::optional<WireEnvelope> WireEnvelope::fromPaddedJson(QByteArrayView json)
{
    if (json.isEmpty())
        return std::nullopt;
    WireEnvelope envelope{.protocolVersion = 0,
                          .id = {},
                          .kind = HandoffKind::text,
                          .senderId = {},
                          .createdAtMs = 0,
                          .nonceB64 = {},
                          .ciphertextB64 = {},
                          .mimeType = {},
                          .filename = {}};
    unsigned seen = 0;
    const auto member = [&](std::string_view key, simdjson::ondemand::value& value) {
        using namespace json;
        if (key == "protocolVersion") {
            seen |= ProtocolVersion;
            return readInt64(value, envelope.protocolVersion);
        }
        if (key == "id") {
            seen |= Id;
            return readText(value, envelope.id);
        }
        if (key == "kind") {
            seen |= Kind;
            return readKind(value, envelope.kind);
        }
        if (key == "senderId") {
            seen |= SenderId;
            return readText(value, envelope.senderId);
        }
        if (key == "createdAtMs") {
            seen |= CreatedAtMs;
            return readInt64(value, envelope.createdAtMs);
        }
        if (key == "nonceB64") {
            seen |= NonceB64;
            return readBytes(value, envelope.nonceB64);
        }
        if (key == "ciphertextB64") {
            seen |= CiphertextB64;
            return readBytes(value, envelope.ciphertextB64);
        }
        if (key == "mimeType")
            return readOptionalText(value, envelope.mimeType);
        if (key == "filename")
            return readOptionalText(value, envelope.filename);
        return true;
    };

    const auto size = static_cast<std::size_t>(json.size());
    const simdjson::padded_string_view padded(json.data(), size, size + json::padding);
    if (!json::forEachMember(padded, member) || seen != AllRequired)
        return std::nullopt;
    return envelope;
}

qsizetype WireEnvelope::jsonPaddingBytes()
{
    return static_cast<qsizetype>(json::padding);
}

QByteArray WireEnvelope::toJson() const
{
    QJsonObject object{
        {QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), rawValue(kind)},
        {QStringLiteral("senderId"), senderId},
        {QStringLiteral("createdAtMs"), createdAtMs},
        {QStringLiteral("nonceB64"), QString::fromUtf8(nonceB64)},
        {QStringLiteral("ciphertextB64"), QString::fromUtf8(ciphertextB64)},
    };
    if (mimeType)
        object.insert(QStringLiteral("mimeType"), *mimeType);
    if (filename)
        object.insert(QStringLiteral("filename"), *filename);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace vellumtide
