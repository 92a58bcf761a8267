#include "storage/FileMimeData.h"

#include "storage/PngEncoder.h"

#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPromise>
#include <QUrl>

#include <array>
#include <atomic>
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

struct FileMimeData::PngPreparation
{
    QFuture<QByteArray> png; // empty bytes when the file does not decode
    std::atomic<bool> abandoned{false};
};

namespace {

QByteArray decodeAndEncode(const QString& path, const std::atomic<bool>& abandoned,
                           QThreadPool* pool)
{
    if (abandoned.load())
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // a photo's EXIF orientation
    reader.setAllocationLimit(static_cast<int>(FileMimeData::decodeBudgetBytes / (1024 * 1024)));
    const QImage image = reader.read();
    if (abandoned.load())
        return {};
    return PngEncoder::encode(image, pool);
}

} // namespace

FileMimeData::FileMimeData(QString absolutePath, QByteArray imageFormat, QSize pixelSize,
                           QThreadPool* pool)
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
        m_preparation = std::make_shared<PngPreparation>();
        // QThreadPool takes a copyable callable; the move-only promise is shared with it.
        auto promise = std::make_shared<QPromise<QByteArray>>();
        m_preparation->png = promise->future();
        promise->start();
        pool->start([promise, preparation = m_preparation, path = m_path, pool] {
            promise->addResult(decodeAndEncode(path, preparation->abandoned, pool));
            promise->finish();
        });
    }
}

FileMimeData::~FileMimeData()
{
    // A copy replaced before its PNG was wanted: skip what has not started yet.
    if (m_preparation)
        m_preparation->abandoned.store(true);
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
    // Qt answers a selection request synchronously, inside this call. Until the PNG is
    // ready, wait in an event loop so that the program's windows keep painting and
    // answering; blocking here would freeze them for the whole decode and encode. The
    // clipboard may be replaced meanwhile, which deletes this object: nothing below uses
    // it after the wait.
    const std::shared_ptr<PngPreparation> preparation = m_preparation;
    const QFuture<QByteArray> png = preparation->png;
    if (!png.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<QByteArray> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(png);
        if (!png.isFinished())
            loop.exec();
    }
    // Blocks only when the loop was left early (the application quitting).
    return png.result();
}

QByteArray FileMimeData::fileBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace vellumtide
