#include "clipboard/FileMimeData.h"

#include "clipboard/X11SelectionResponder.h"

#include <QFile>
#include <QFutureWatcher>
#include <QUrl>

#include <array>
#include <utility>

namespace vellumtide {

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kUriListType = QStringLiteral("text/uri-list");
// The clipboard type GNOME's and several other file managers paste files from.
const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");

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

FileMimeData::FileMimeData(QString absolutePath, QByteArray imageFormat, QSize pixelSize,
                           QThreadPool* pool, ActivityGate foreground)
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

    if (m_offersPng && !m_isPng) {
        m_preparation = PngPreparation::start(m_path, imageFormat, pool, std::move(foreground));
        m_responder = X11SelectionResponder::install(
            this, m_preparation, [preparation = m_preparation] { preparation->want(); });
        // A watcher owned by this object: it tells this thread when the PNG is ready and
        // goes with the object, so nothing is left to call back into a replaced copy.
        auto* watcher = new QFutureWatcher<QByteArray>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this] { m_pngIsReady = true; });
        watcher->setFuture(m_preparation->png());
    }
}

FileMimeData::~FileMimeData()
{
    // Requests whose answer has not begun go back to Qt, which answers them from what the
    // clipboard holds now. A PNG that is being sent is finished; otherwise a copy replaced
    // before its PNG was wanted skips what has not started yet.
    const bool sending = m_responder && m_responder->close();
    if (m_preparation && !sending)
        m_preparation->abandon();
}

int FileMimeData::heldPngRequests() const
{
    return m_responder ? m_responder->held() : 0;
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

ClipboardOffer FileMimeData::offer() const
{
    // Everything the function needs is copied in: it outlives neither this object's PNG
    // (shared) nor its file, and is called on threads this object never sees.
    const QStringList types = formats();
    auto bytesFor = [path = m_path, png = m_offersPng && !m_isPng ? m_preparation : nullptr,
                     isPng = m_isPng, uriList = m_uriList, copiedFiles = m_copiedFiles,
                     types](const QString& type) -> QByteArray {
        if (type == kUriListType)
            return uriList;
        if (type == kCopiedFilesType)
            return copiedFiles;
        if (!types.contains(type))
            return {};
        if (type == kPngType && png) {
            png->want();
            return png->png().result();
        }
        if (type == kPngType && !isPng)
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    return {.types = types, .bytesFor = std::move(bytesFor), .checkType = kUriListType};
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
    // Reached before the PNG is ready only where requests cannot be held back: another
    // platform than X11, a request for several types at once, or a read from this process.
    m_preparation->want();
    return m_preparation->png().result();
}

QByteArray FileMimeData::fileBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace vellumtide
