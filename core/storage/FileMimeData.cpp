#include "storage/FileMimeData.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QUrl>

#include <array>
#include <utility>

namespace vellumtide {

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kUriListType = QStringLiteral("text/uri-list");
// The clipboard type GNOME's and several other file managers paste files from.
const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");

// A clipboard copy is short-lived and its PNG is made while a consumer waits for the paste:
// zlib's fastest level takes a quarter of the default's time on a photo for about a third
// more bytes. Qt's PNG writer takes the level as a quality, (100 - quality) * 9 / 91.
constexpr int kPngQuality = 80;

struct NativeType
{
    const char* format; // Qt's image format name
    const char* mimeType;
};

// Formats whose file bytes are offered as they are, next to image/png.
constexpr std::array kNativeTypes{
    NativeType{"jpeg", "image/jpeg"}, NativeType{"gif", "image/gif"},
    NativeType{"webp", "image/webp"}, NativeType{"bmp", "image/bmp"},
    NativeType{"tiff", "image/tiff"},
};

QString nativeMimeType(const QByteArray& format)
{
    for (const auto& type : kNativeTypes) {
        if (format == type.format)
            return QString::fromLatin1(type.mimeType);
    }
    return {};
}

} // namespace

FileMimeData::FileMimeData(QString absolutePath, QByteArray imageFormat, QSize pixelSize)
    : m_path(std::move(absolutePath))
    , m_nativeType(nativeMimeType(imageFormat))
    , m_isImage(!imageFormat.isEmpty())
    , m_isPng(imageFormat == "png")
    , m_offersPng(m_isPng || (m_isImage && qint64(pixelSize.width()) * pixelSize.height() * 4 <=
                                               decodeBudgetBytes))
{
    const QByteArray url = QUrl::fromLocalFile(m_path).toEncoded();
    // RFC 2483: every line of a URI list ends in CR LF.
    m_uriList = url + "\r\n";
    m_copiedFiles = "copy\n" + url;
}

QStringList FileMimeData::formats() const
{
    QStringList types;
    if (m_isImage) {
        if (m_offersPng)
            types << kPngType;
        if (!m_nativeType.isEmpty())
            types << m_nativeType;
    }
    types << kUriListType << kCopiedFilesType;
    return types;
}

bool FileMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant FileMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type) // Qt converts the bytes to the requested type
    if (mimeType == kUriListType)
        return m_uriList;
    if (mimeType == kCopiedFilesType)
        return m_copiedFiles;
    if (!m_isImage)
        return {};
    if (mimeType == kPngType && m_offersPng)
        return m_isPng ? fileBytes() : pngBytes();
    if (!m_nativeType.isEmpty() && mimeType == m_nativeType)
        return fileBytes();
    return {};
}

QByteArray FileMimeData::pngBytes() const
{
    if (m_encodedPng)
        return *m_encodedPng;

    QImageReader reader(m_path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // a photo's EXIF orientation
    reader.setAllocationLimit(static_cast<int>(decodeBudgetBytes / (1024 * 1024)));
    const QImage image = reader.read();
    QByteArray png;
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(kPngQuality);
        if (!writer.write(image))
            png.clear();
    }
    // A failure is remembered too: the file will not decode on a second request either.
    m_encodedPng = png;
    return png;
}

QByteArray FileMimeData::fileBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace vellumtide
