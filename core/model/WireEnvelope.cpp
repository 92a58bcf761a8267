#include "model/WireEnvelope.h"

#include "model/JsonObjectReader.h"
#include "model/WireEnvelopeJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide {

namespace {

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
    // Reads one envelope object: `readObject(members)` walks it with the envelope's members.
    template <typename ReadObject> bool read(ReadObject&& readObject)
    {
        using namespace json;
        MemberTable members(required("protocolVersion", into(m_envelope.protocolVersion)),
                            required("id", into(m_envelope.id)),
                            required("kind",
                                     [this](simdjson::ondemand::value& value) {
                                         return readKind(value, m_envelope.kind);
                                     }),
                            required("senderId", into(m_envelope.senderId)),
                            required("createdAtMs", into(m_envelope.createdAtMs)),
                            required("nonceB64", into(m_envelope.nonceB64)),
                            required("ciphertextB64",
                                     [this](simdjson::ondemand::value& value) {
                                         return readStringInPlace(value, m_ciphertextInDocument,
                                                                  m_envelope.ciphertextB64);
                                     }),
                            optional("mimeType", into(m_envelope.mimeType)),
                            optional("filename", into(m_envelope.filename)));
        m_complete = readObject(members);
        return m_complete;
    }

    // The envelope, with a ciphertext that was left in the document copied out of it.
    std::optional<WireEnvelope> take()
    {
        if (!m_complete)
            return std::nullopt;
        if (m_ciphertextInDocument)
            m_envelope.ciphertextB64 =
                QByteArray(m_ciphertextInDocument->data(),
                           static_cast<qsizetype>(m_ciphertextInDocument->size()));
        return std::move(m_envelope);
    }

    // The envelope, with a ciphertext that was left in the document cut out of `document`,
    // the array holding it, by moving the array's start and end: nothing is copied.
    std::optional<WireEnvelope> take(QByteArray&& document)
    {
        if (!m_complete || !m_ciphertextInDocument)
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
    bool m_complete = false;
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
    const auto size = static_cast<std::size_t>(json.size());
    const simdjson::padded_string_view padded(json.data(), size, size + json::padding);
    if (!reader.read([&](auto& members) { return json::readObject(padded, members); }))
        return std::nullopt;
    return reader.take();
}

std::optional<WireEnvelope> json::decodeEnvelopeTakingBuffer(QByteArray&& buffer, qsizetype offset,
                                                             qsizetype length)
{
    if (length <= 0 || buffer.isEmpty())
        return std::nullopt;
    EnvelopeReader reader;
    const auto size = static_cast<std::size_t>(length);
    const simdjson::padded_string_view json(buffer.constData() + offset, size, size + padding);
    if (!reader.read([&](auto& members) { return readObject(json, members); }))
        return std::nullopt;
    return reader.take(std::move(buffer));
}

std::optional<WireEnvelope> json::decodeEnvelope(simdjson::ondemand::value& value)
{
    simdjson::ondemand::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    EnvelopeReader reader;
    if (!reader.read([&](auto& members) { return readObject(object, members); }))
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
