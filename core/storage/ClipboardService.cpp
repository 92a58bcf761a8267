#include "storage/ClipboardService.h"

#include "storage/FileMimeData.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QThreadPool>

#include <memory>

namespace vellumtide {

namespace {

// KDE's and KeePassXC's marker that tells clipboard managers to keep a text out of their
// history.
const QString kPasswordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");
const QByteArray kPasswordManagerHintSecret = QByteArrayLiteral("secret");

// Where the PNG form of a copied photo is made: threads of idle priority (SCHED_IDLE on
// Linux), so that decoding and encoding a large photo takes only time no other thread
// wants. Run at normal priority on two cores, it left the GUI thread a third of the
// processor right when the arrival card is painted and its thumbnail decoded, and the
// thumbnail's decode waited behind it on the shared pool. Process-wide like Qt's own
// pool, which it stands beside: the clipboard's content outlives any one owner.
Q_GLOBAL_STATIC(QThreadPool, pngPreparationPool)

QThreadPool* preparationPool()
{
    QThreadPool* pool = pngPreparationPool();
    if (pool->threadPriority() != QThread::IdlePriority)
        pool->setThreadPriority(QThread::IdlePriority);
    return pool;
}

void replaceClipboard(std::unique_ptr<QMimeData> data)
{
    // The clipboard takes ownership.
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
}

struct ImageHeader
{
    QByteArray format; // Qt's name of the image format; empty when not a readable image
    QSize size;
};

// Qt's name of the format that the file's first bytes announce, for the formats phones send;
// empty for anything else.
QByteArray sniffedFormat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray start = file.read(12);
    if (start.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (start.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a"))
        return "gif";
    if (start.startsWith("RIFF") && start.mid(8, 4) == "WEBP")
        return "webp";
    return {};
}

// What the file's header says, read without decoding any pixels. The common formats are
// told to the reader: guessing from the content makes Qt load every image plugin it has
// (a few milliseconds, on the first copy of a process).
ImageHeader imageHeaderOf(const QString& path)
{
    const QByteArray sniffed = sniffedFormat(path);
    QImageReader reader(path, sniffed);
    reader.setDecideFormatFromContent(sniffed.isEmpty());
    if (!reader.canRead() && !sniffed.isEmpty()) {
        reader.setFileName(path);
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

} // namespace

void ClipboardService::copyText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    replaceClipboard(std::move(data));
}

void ClipboardService::copySecretText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    data->setData(kPasswordManagerHintType, kPasswordManagerHintSecret);
    replaceClipboard(std::move(data));
}

std::optional<QString> ClipboardService::ownSecretText()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr || data->data(kPasswordManagerHintType) != kPasswordManagerHintSecret)
        return std::nullopt;
    return data->text();
}

void ClipboardService::clear()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard())
        clipboard->clear(QClipboard::Clipboard);
}

void ClipboardService::copyImage(const QString& filePath, const ActivityGate& foreground)
{
    if (filePath.isEmpty()) {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        return;
    }
    const QString absolutePath = QFileInfo(filePath).absoluteFilePath();
    const ImageHeader header = imageHeaderOf(absolutePath);
    replaceClipboard(std::make_unique<FileMimeData>(absolutePath, header.format, header.size,
                                                    preparationPool(), foreground));
}

std::optional<QString> ClipboardService::readCurrentText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // hasText() would also accept a URI list; a copied file is not text to send anywhere.
    if (data == nullptr || !data->hasFormat(QStringLiteral("text/plain")))
        return std::nullopt;
    return data->text().trimmed();
}

} // namespace vellumtide
