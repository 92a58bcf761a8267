#include "PhotoEnvelopes.h"

#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>

namespace vellumtide::bench {

namespace {

WireEnvelope sealed(const PairingConfig& config, HandoffKind kind, const QByteArray& plaintext,
                    std::optional<QString> mimeType)
{
    auto sealed = sealEnvelope(WireEnvelope{.protocolVersion = 1,
                                            .id = newIdentifier(),
                                            .kind = kind,
                                            .senderId = QStringLiteral("bench-phone"),
                                            .createdAtMs = QDateTime::currentMSecsSinceEpoch(),
                                            .nonceB64 = {},
                                            .ciphertextB64 = {},
                                            .mimeType = std::move(mimeType),
                                            .filename = std::nullopt},
                               plaintext, pairingKeyOf(config).value_or(QByteArray()));
    if (!sealed)
        qFatal("sealing failed: %s", qPrintable(sealed.error().description));
    return std::move(*sealed);
}

} // namespace

std::unique_ptr<QTemporaryDir> PhotoOptions::scratch(const QCommandLineParser& parser,
                                                     const QString& name) const
{
    auto made = parser.isSet(folder)
                    ? std::make_unique<QTemporaryDir>(parser.value(folder) + QLatin1Char('/') +
                                                      name + QStringLiteral("-XXXXXX"))
                    : std::make_unique<QTemporaryDir>();
    if (!made->isValid())
        qFatal("no temporary folder");
    return made;
}

QByteArray photoJpeg(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int hue = int(seed * 47 % 360);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24u)) - 12;
            const QColor base =
                QColor::fromHsv((hue + x * 90 / width) % 360, 120 + y * 100 / height,
                                90 + (x + y) * 140 / (width + height));
            line[x] = qRgb(std::clamp(base.red() + noise, 0, 255),
                           std::clamp(base.green() + noise, 0, 255),
                           std::clamp(base.blue() + noise, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

WireEnvelope photoEnvelope(const PairingConfig& config, const QByteArray& jpeg)
{
    return sealed(config, HandoffKind::photo, jpeg, QStringLiteral("image/jpeg"));
}

WireEnvelope textEnvelope(const PairingConfig& config, const QByteArray& text)
{
    return sealed(config, HandoffKind::text, text, std::nullopt);
}

} // namespace vellumtide::bench
