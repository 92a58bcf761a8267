#include "EnvelopeFile.h"

#include "NoiseJpeg.h"
#include "crypto/CryptoBox.h"
#include "crypto/SealedEnvelope.h"
#include "model/WireEnvelope.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cstdint>

namespace vellumtide::bench {

namespace {

constexpr QByteArrayView idKey = R"("id":")";
const QString keyFileName = QStringLiteral("key.b64");
const QString metaSuffix = QStringLiteral(".meta.json");

QByteArray quoted(QByteArrayView text)
{
    return '"' + text.toByteArray() + '"';
}

// The envelope's JSON with the keys in the phone's order. None of the values needs
// escaping (identifiers, base64, a MIME type and a plain file name).
QByteArray phoneJson(const WireEnvelope& envelope)
{
    QByteArray json;
    json.reserve(envelope.ciphertextB64.size() + 512);
    json += "{\"protocolVersion\":" + QByteArray::number(envelope.protocolVersion);
    json += ",\"id\":" + quoted(envelope.id.toUtf8());
    json += ",\"kind\":" + quoted(rawValue(envelope.kind).toUtf8());
    json += ",\"senderId\":" + quoted(envelope.senderId.toUtf8());
    json += ",\"createdAtMs\":" + QByteArray::number(envelope.createdAtMs);
    json += ",\"nonceB64\":" + quoted(envelope.nonceB64);
    json += ",\"ciphertextB64\":" + quoted(envelope.ciphertextB64);
    if (envelope.mimeType)
        json += ",\"mimeType\":" + quoted(envelope.mimeType->toUtf8());
    if (envelope.filename)
        json += ",\"filename\":" + quoted(envelope.filename->toUtf8());
    json += '}';
    return json;
}

Result<void, QString> writeWhole(const QString& path, QByteArrayView bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit())
        return Unexpected{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    return {};
}

Result<void, QString> writeEnvelope(const QString& path, const QByteArray& key, HandoffKind kind,
                                    const QByteArray& plaintext,
                                    const std::optional<QString>& mimeType,
                                    const std::optional<QString>& filename)
{
    WireEnvelope header;
    header.kind = kind;
    header.senderId = newIdentifier();
    header.mimeType = mimeType;
    header.filename = filename;
    auto sealed = sealEnvelope(std::move(header), plaintext, key);
    if (!sealed)
        return Unexpected{QStringLiteral("sealing failed: %1").arg(sealed.error().description)};
    const WireEnvelope envelope = std::move(*sealed);

    const QByteArray json = phoneJson(envelope);
    // The receiver must read back exactly this envelope.
    if (WireEnvelope::fromJson(json) != envelope)
        return Unexpected{QStringLiteral("the envelope JSON does not read back")};
    if (auto written = writeWhole(path, json); !written)
        return written;

    const QJsonObject meta{
        {QStringLiteral("kind"), rawValue(kind)},
        {QStringLiteral("plaintextSize"), qint64(plaintext.size())},
        {QStringLiteral("plaintextSha256"),
         QString::fromLatin1(
             QCryptographicHash::hash(plaintext, QCryptographicHash::Sha256).toHex())},
    };
    return writeWhole(path + metaSuffix, QJsonDocument(meta).toJson(QJsonDocument::Compact));
}

} // namespace

QString EnvelopeFile::photoPath(const QString& folder, qint64 size, int sealing)
{
    return QDir(folder).filePath(sealing == 0
                                     ? QStringLiteral("photo-%1.json").arg(size)
                                     : QStringLiteral("photo-%1.%2.json").arg(size).arg(sealing));
}

QStringList EnvelopeFile::sealingsOf(const QString& path)
{
    QStringList paths{path};
    QString base = path;
    base.chop(int(QStringLiteral(".json").size()));
    for (int k = 1;; ++k) {
        const QString next = QStringLiteral("%1.%2.json").arg(base).arg(k);
        if (!QFileInfo::exists(next))
            return paths;
        paths.append(next);
    }
}

QString EnvelopeFile::textPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("text.json"));
}

Result<void, QString> EnvelopeFile::makeAll(const QString& folder, const QList<qint64>& imageSizes,
                                            int sealings)
{
    if (!QDir().mkpath(folder))
        return Unexpected{QStringLiteral("cannot create %1").arg(folder)};
    const QByteArray keyB64 = CryptoBox::generateKeyB64().toLatin1();
    if (auto written = writeWhole(QDir(folder).filePath(keyFileName), keyB64); !written)
        return written;
    const QByteArray key = QByteArray::fromBase64(keyB64);

    std::uint64_t seed = 1;
    for (const qint64 size : imageSizes) {
        if (size <= 0)
            return Unexpected{QStringLiteral("image sizes must be positive")};
        const auto image = NoiseJpeg::make(size, seed++);
        if (!image)
            return Unexpected{image.error()};
        for (int sealing = 0; sealing < std::max(sealings, 1); ++sealing) {
            auto made =
                writeEnvelope(photoPath(folder, size, sealing), key, HandoffKind::photo, *image,
                              QStringLiteral("image/jpeg"), QStringLiteral("IMG_%1.jpg").arg(size));
            if (!made)
                return made;
        }
    }
    return writeEnvelope(
        textPath(folder), key, HandoffKind::text,
        QStringLiteral("Meet at the north entrance at 18:30 — bring the tickets.").toUtf8(),
        std::nullopt, std::nullopt);
}

Result<EnvelopeFile, QString> EnvelopeFile::open(const QString& path)
{
    QFile body(path);
    if (!body.open(QIODevice::ReadOnly))
        return Unexpected{QStringLiteral("cannot open %1: %2").arg(path, body.errorString())};
    QFile metaFile(path + metaSuffix);
    if (!metaFile.open(QIODevice::ReadOnly))
        return Unexpected{QStringLiteral("cannot open %1").arg(metaFile.fileName())};
    const QJsonObject meta = QJsonDocument::fromJson(metaFile.readAll()).object();

    EnvelopeFile file;
    file.path = path;
    file.bodySize = body.size();
    file.kind = meta.value(QStringLiteral("kind")).toString();
    file.plaintextSize = meta.value(QStringLiteral("plaintextSize")).toInteger();
    file.plaintextSha256 = meta.value(QStringLiteral("plaintextSha256")).toString().toLatin1();

    // The id sits near the start in the phone's key order; look in the first few hundred bytes.
    const QByteArray head = body.read(1024);
    const qsizetype at = head.indexOf(idKey);
    if (at < 0 || at + idKey.size() + idLength > head.size() ||
        head.at(at + idKey.size() + idLength) != '"')
        return Unexpected{QStringLiteral("%1 has no id near its start").arg(path)};
    file.idOffset = at + idKey.size();
    return file;
}

Result<QByteArray, QString> EnvelopeFile::readKey(const QString& folder)
{
    QFile file(QDir(folder).filePath(keyFileName));
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{QStringLiteral("cannot open %1").arg(file.fileName())};
    const auto key = QByteArray::fromBase64Encoding(file.readAll().trimmed(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != CryptoBox::keyLength)
        return Unexpected{QStringLiteral("%1 does not hold a 32-byte key").arg(file.fileName())};
    return key.decoded;
}

} // namespace vellumtide::bench
