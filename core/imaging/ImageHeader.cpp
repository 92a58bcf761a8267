#include "imaging/ImageHeader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cstdint>

namespace vellumtide {

namespace {

quint32 bigEndian16(const uchar* bytes)
{
    return (quint32(bytes[0]) << 8) | bytes[1];
}

quint32 bigEndian32(const uchar* bytes)
{
    return (bigEndian16(bytes) << 16) | bigEndian16(bytes + 2);
}

// Qt's name of the format that the file's first bytes announce, for the formats phones send;
// empty for anything else.
QByteArray sniffedFormat(QByteArrayView start)
{
    if (start.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (start.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a"))
        return "gif";
    if (start.startsWith("RIFF") && start.size() >= 12 && start.sliced(8, 4) == "WEBP")
        return "webp";
    return {};
}

// The size in a PNG's IHDR chunk, which must come first.
QSize pngSize(QByteArrayView start)
{
    if (start.size() < 24 || start.sliced(12, 4) != "IHDR")
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(start.data());
    const quint32 width = bigEndian32(bytes + 16);
    const quint32 height = bigEndian32(bytes + 20);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

// The size in a JPEG's frame header (SOFn), found by walking the segments before it.
QSize jpegSize(QIODevice& file)
{
    if (!file.seek(2))
        return {};
    for (;;) {
        uchar marker[4];
        if (file.read(reinterpret_cast<char*>(marker), 2) != 2 || marker[0] != 0xff)
            return {};
        // Fill bytes may stand before a marker.
        while (marker[1] == 0xff) {
            if (!file.getChar(reinterpret_cast<char*>(&marker[1])))
                return {};
        }
        const uchar type = marker[1];
        // Markers without a length: restart markers, and the start of the image again.
        if ((type >= 0xd0 && type <= 0xd8) || type == 0x01)
            continue;
        if (type == 0xd9 || type == 0xda) // end of image, or scan data before any frame
            return {};
        if (file.read(reinterpret_cast<char*>(marker + 2), 2) != 2)
            return {};
        const quint32 length = bigEndian16(marker + 2);
        if (length < 2)
            return {};
        // SOF0–SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
        const bool frame =
            type >= 0xc0 && type <= 0xcf && type != 0xc4 && type != 0xc8 && type != 0xcc;
        if (!frame) {
            if (!file.seek(file.pos() + length - 2))
                return {};
            continue;
        }
        uchar frameHeader[5];
        if (length < 2 + sizeof frameHeader ||
            file.read(reinterpret_cast<char*>(frameHeader), sizeof frameHeader) !=
                qint64(sizeof frameHeader))
            return {};
        // Precision, then height and width; a height of 0 is given later (DNL): not read here.
        const quint32 height = bigEndian16(frameHeader + 1);
        const quint32 width = bigEndian16(frameHeader + 3);
        if (width == 0 || height == 0)
            return {};
        return {static_cast<int>(width), static_cast<int>(height)};
    }
}

ImageHeader readWithQt(QIODevice& device, const QByteArray& sniffed)
{
    if (!device.seek(0))
        return {};
    QImageReader reader(&device, sniffed);
    reader.setDecideFormatFromContent(sniffed.isEmpty());
    if (!reader.canRead() && !sniffed.isEmpty()) {
        if (!device.seek(0))
            return {};
        reader.setDevice(&device);
        reader.setFormat({});
        reader.setDecideFormatFromContent(true);
    }
    if (!reader.canRead())
        return {};
    // canRead() looks at a signature of a few bytes; the size needs the whole header.
    QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid() || size.isEmpty())
        return {};
    return {std::move(format), size};
}

// `device` is open for reading, at its start.
ImageHeader readFrom(QIODevice& device)
{
    const QByteArray start = device.read(24);
    const QByteArray sniffed = sniffedFormat(start);
    QSize size;
    if (sniffed == "png")
        size = pngSize(start);
    else if (sniffed == "jpeg")
        size = jpegSize(device);
    if (size.isValid())
        return {sniffed, size};
    // Other formats, and headers this does not read (a JPEG whose height comes after its
    // first scan, say): the common formats are told to the reader, since guessing from the
    // content makes Qt load every image plugin it has (a few milliseconds, on the first copy
    // of a process).
    return readWithQt(device, sniffed);
}

} // namespace

ImageHeader ImageHeader::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readFrom(file);
}

ImageHeader ImageHeader::fromBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return readFrom(buffer);
}

} // namespace vellumtide
