#include "storage/ClipboardService.h"

#include "storage/FileMimeData.h"

#include <QClipboard>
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

// What the file's header says, read without decoding any pixels.
ImageHeader imageHeaderOf(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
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
