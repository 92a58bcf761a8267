#include "model/WireEnvelope.h"

#include "model/JsonObjectReader.h"
#include "model/WireEnvelopeJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide {

namespace {

// Required keys, one bit each, so a decoder can tell which ones it has seen.
enum RequiredKey : unsigned
{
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

// Collects the members of one envelope object and tells whether every required key came.
class EnvelopeReader
{
public:
    bool member(std::string_view key, simdjson::ondemand::value& value)
    {
        using namespace json;
        if (key == "protocolVersion") {
            m_seen |= ProtocolVersion;
            return readInt64(value, m_envelope.protocolVersion);
        }
        if (key == "id") {
            m_seen |= Id;
            return readText(value, m_envelope.id);
        }
        if (key == "kind") {
            m_seen |= Kind;
            return readKind(value, m_envelope.kind);
        }
        if (key == "senderId") {
            m_seen |= SenderId;
            return readText(value, m_envelope.senderId);
        }
        if (key == "createdAtMs") {
            m_seen |= CreatedAtMs;
            return readInt64(value, m_envelope.createdAtMs);
        }
        if (key == "nonceB64") {
            m_seen |= NonceB64;
            return readBytes(value, m_envelope.nonceB64);
        }
        if (key == "ciphertextB64") {
            m_seen |= CiphertextB64;
            return readStringInPlace(value, m_ciphertextInDocument, m_envelope.ciphertextB64);
        }
        if (key == "mimeType")
            return readOptionalText(value, m_envelope.mimeType);
        if (key == "filename")
            return readOptionalText(value, m_envelope.filename);
        return skipValidated(value);
    }

    // The envelope, with a ciphertext that was left in the document copied out of it.
    std::optional<WireEnvelope> take()
    {
        if (m_seen != AllRequired)
            return std::nullopt;
        if (m_ciphertextInDocument)
            m_envelope.ciphertextB64 = QByteArray(m_ciphertextInDocument->data(),
                                                  static_cast<qsizetype>(m_ciphertextInDocument->size()));
        return std::move(m_envelope);
    }

    // The envelope, with a ciphertext that was left in the document cut out of `document`,
    // the array holding it, by moving the array's start and end: nothing is copied.
    std::optional<WireEnvelope> take(QByteArray&& document)
    {
        if (m_seen != AllRequired || !m_ciphertextInDocument)
            return take();
        const qsizetype start = m_ciphertextInDocument->data() - document.constData();
        const auto length = static_cast<qsizetype>(m_ciphertextInDocument->size());
        m_envelope.ciphertextB64 = std::move(document);
        m_envelope.ciphertextB64.remove(0, start);
        m_envelope.ciphertextB64.truncate(length);
        return std::move(m_envelope);
    }

private:
    WireEnvelope m_envelope{.protocolVersion = 0,
                            .id = {},
                            .kind = HandoffKind::text,
                            .senderId = {},
                            .createdAtMs = 0,
                            .nonceB64 = {},
                            .ciphertextB64 = {},
                            .mimeType = {},
                            .filename = {}};
    unsigned m_seen = 0;
    std::optional<std::string_view> m_ciphertextInDocument;
};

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
    EnvelopeReader reader;
    const auto member = [&reader](std::string_view key, simdjson::ondemand::value& value) {
        return reader.member(key, value);
    };
    const auto size = static_cast<std::size_t>(json.size());
    if (!json::forEachMember(simdjson::padded_string_view(json.data(), size, size + json::padding),
                             member))
        return std::nullopt;
    return reader.take();
}

std::optional<WireEnvelope> json::decodeEnvelopeTakingBuffer(QByteArray&& buffer, qsizetype offset,
                                                             qsizetype length)
{
    if (length <= 0 || buffer.isEmpty())
        return std::nullopt;
    EnvelopeReader reader;
    const auto member = [&reader](std::string_view key, simdjson::ondemand::value& value) {
        return reader.member(key, value);
    };
    const auto size = static_cast<std::size_t>(length);
    const simdjson::padded_string_view json(buffer.constData() + offset, size, size + padding);
    if (!json::forEachMember(json, member))
        return std::nullopt;
    return reader.take(std::move(buffer));
}

std::optional<WireEnvelope> json::decodeEnvelope(simdjson::ondemand::value& value)
{
    simdjson::ondemand::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    EnvelopeReader reader;
    const auto member = [&reader](std::string_view key, simdjson::ondemand::value& field) {
        return reader.member(key, field);
    };
    if (!json::forEachMember(object, member))
        return std::nullopt;
    return reader.take();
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
