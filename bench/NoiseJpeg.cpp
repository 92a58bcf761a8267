#include "NoiseJpeg.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumtide::bench {

namespace {

// About what phone cameras save at.
constexpr int quality = 90;
// The encoding is aimed this far below the size so that the padding stays a small part of
// the file.
constexpr double aimedFraction = 0.99;
// Image sides stay multiples of a 4:2:0 JPEG's 16-pixel block.
constexpr int blockSide = 16;
// Picture that calibrates the bytes per pixel.
constexpr int probeWidth = 512;
constexpr int probeHeight = 384;
// A comment segment: marker, two length bytes (counting themselves), at most 65533 bytes.
constexpr qint64 segmentOverhead = 4;
constexpr qint64 maxSegmentBytes = 65535 + 2;
constexpr int maxAttempts = 6;

// splitmix64: fast, and random enough for pixels no encoder can predict.
class ByteSource final
{
public:
    explicit ByteSource(std::uint64_t seed)
        : m_state(seed)
    {}

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    void fill(char* out, qint64 size)
    {
        qint64 i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(out + i, &word, 8);
        }
        for (; i < size; ++i)
            out[i] = static_cast<char>(next());
    }

private:
    std::uint64_t m_state;
};

Result<QByteArray, QString> encodeNoise(int width, int height, ByteSource& source)
{
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return Unexpected{QStringLiteral("no memory for a %1×%2 picture").arg(width).arg(height)};
    for (int y = 0; y < height; ++y)
        source.fill(reinterpret_cast<char*>(image.scanLine(y)), qint64(width) * 3);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return Unexpected{QStringLiteral("JPEG encoding failed: %1").arg(writer.errorString())};
    if (!encoded.endsWith("\xff\xd9"))
        return Unexpected{QStringLiteral("the JPEG encoder wrote no end marker")};
    return encoded;
}

int roundToBlock(double side)
{
    return std::max(blockSide, int(std::lround(side / blockSide)) * blockSide);
}

// Comment segments of random bytes filling exactly `bytes` (0 or at least 4).
QByteArray padding(qint64 bytes, ByteSource& source)
{
    QByteArray out(bytes, Qt::Uninitialized);
    char* at = out.data();
    qint64 left = bytes;
    while (left > 0) {
        qint64 segment = std::min(left, maxSegmentBytes);
        // Never leave a remainder too short for a segment of its own.
        if (left - segment > 0 && left - segment < segmentOverhead)
            segment = left - segmentOverhead;
        const qint64 length = segment - 2;
        at[0] = '\xff';
        at[1] = '\xfe';
        at[2] = static_cast<char>(length >> 8);
        at[3] = static_cast<char>(length & 0xff);
        source.fill(at + segmentOverhead, segment - segmentOverhead);
        at += segment;
        left -= segment;
    }
    return out;
}

} // namespace

Result<QByteArray, QString> NoiseJpeg::make(qint64 size, std::uint64_t seed)
{
    ByteSource source(seed);
    auto probe = encodeNoise(probeWidth, probeHeight, source);
    if (!probe)
        return probe;
    const double bytesPerPixel = double(probe->size()) / (probeWidth * probeHeight);

    double pixels = double(size) * aimedFraction / bytesPerPixel;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const int width = roundToBlock(std::sqrt(pixels * 4 / 3));
        const int height = roundToBlock(pixels / width);
        auto encoded = encodeNoise(width, height, source);
        if (!encoded)
            return encoded;
        const qint64 spare = size - encoded->size();
        if (spare == 0 || spare >= segmentOverhead) {
            encoded->insert(encoded->size() - 2, padding(spare, source));
            QBuffer written(&*encoded);
            written.open(QIODevice::ReadOnly);
            QImageReader reader(&written, "jpeg");
            // Pictures of this size are far beyond Qt's default guard against huge images.
            reader.setAllocationLimit(0);
            if (reader.read().size() != QSize(width, height))
                return Unexpected{QStringLiteral("the padded JPEG does not decode: %1")
                                      .arg(reader.errorString())};
            return encoded;
        }
        pixels *= double(size) * aimedFraction / double(encoded->size());
    }
    return Unexpected{
        QStringLiteral("no JPEG of noise fits %1 bytes at quality %2").arg(size).arg(quality)};
}

} // namespace vellumtide::bench
