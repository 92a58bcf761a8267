#include "clipboard/ClipboardService.h"

#include "clipboard/FileMimeData.h"
#include "clipboard/WaylandClipboard.h"
#include "clipboard/X11SelectionProbe.h"
#include "imaging/ImageHeader.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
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

const QString kUtf8TextType = QStringLiteral("text/plain;charset=utf-8");

// The session's data-control clipboard, made on the first copy and owned by the
// application; null where the compositor offers none (GNOME) or there is no Wayland session.
WaylandClipboard* waylandClipboard()
{
    static const char* const triedProperty = "_vellumtide_wayland_clipboard_tried";
    QCoreApplication* application = QCoreApplication::instance();
    auto* clipboard =
        application->findChild<WaylandClipboard*>(QString(), Qt::FindDirectChildrenOnly);
    if (clipboard != nullptr) {
        if (clipboard->isAlive())
            return clipboard;
        // The connection broke (the compositor restarted): a new one is tried.
        delete clipboard;
    } else if (application->property(triedProperty).toBool()) {
        return nullptr;
    }
    application->setProperty(triedProperty, true);
    std::unique_ptr<WaylandClipboard> connected = WaylandClipboard::connect();
    if (!connected)
        return nullptr;
    connected->setParent(application);
    return connected.release();
}

// The text types Wayland and X11 programs ask for, each with the text in its encoding.
ClipboardOffer textOffer(const QString& text, bool secret)
{
    QStringList types{kUtf8TextType, QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"),
                      QStringLiteral("STRING"), QStringLiteral("TEXT")};
    if (secret)
        types << kPasswordManagerHintType;
    auto bytesFor = [utf8 = text.toUtf8(), latin1 = text.toLatin1(),
                     types](const QString& type) -> QByteArray {
        if (type == kPasswordManagerHintType)
            return kPasswordManagerHintSecret;
        if (type == QLatin1String("STRING"))
            return latin1;
        return types.contains(type) ? utf8 : QByteArray();
    };
    return {.types = std::move(types), .bytesFor = std::move(bytesFor), .checkType = kUtf8TextType};
}

// The X11 name a type is read back under: Qt serves text/plain as UTF8_STRING.
QByteArray x11Target(const QString& type)
{
    return type == kUtf8TextType ? QByteArrayLiteral("UTF8_STRING") : type.toUtf8();
}

// Puts `data` on the clipboard and reads `checkType` back.
QFuture<bool> replaceClipboard(std::unique_ptr<QMimeData> data, ClipboardOffer offer)
{
    if (WaylandClipboard* wayland = waylandClipboard())
        return wayland->setSelection(std::move(offer), std::move(data));
    const QMimeData* placed = data.get();
    // The clipboard takes ownership.
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        x11 != nullptr && x11->connection() != nullptr)
        return X11SelectionProbe::check(qgetenv("DISPLAY"), x11Target(offer.checkType),
                                        offer.bytesFor(offer.checkType));
    // Elsewhere only Qt's word is there to take.
    QClipboard* clipboard = QGuiApplication::clipboard();
    return QtFuture::makeReadyFuture(clipboard->ownsClipboard() &&
                                     clipboard->mimeData(QClipboard::Clipboard) == placed);
}

// What this process put on the clipboard and still holds there, whichever way it went.
const QMimeData* ownClipboardData()
{
    if (WaylandClipboard* wayland = waylandClipboard())
        return wayland->ownData();
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard->ownsClipboard() ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

} // namespace

void ClipboardService::whenChecked(const QFuture<bool>& copied, QObject* owner,
                                   std::function<void(bool)> done)
{
    // A watcher the owner owns, rather than a continuation bound to the owner: such a
    // continuation still runs when the owner has been destroyed meanwhile.
    auto* watcher = new QFutureWatcher<bool>(owner);
    QObject::connect(watcher, &QFutureWatcher<bool>::finished, owner,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(watcher->future().resultCount() > 0 && watcher->result());
                     });
    watcher->setFuture(copied);
}

QFuture<bool> ClipboardService::copyText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return replaceClipboard(std::move(data), textOffer(text, false));
}

QFuture<bool> ClipboardService::copySecretText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    data->setData(kPasswordManagerHintType, kPasswordManagerHintSecret);
    return replaceClipboard(std::move(data), textOffer(text, true));
}

std::optional<QString> ClipboardService::ownSecretText()
{
    const QMimeData* data = ownClipboardData();
    if (data == nullptr || data->data(kPasswordManagerHintType) != kPasswordManagerHintSecret)
        return std::nullopt;
    return data->text();
}

void ClipboardService::clear()
{
    if (WaylandClipboard* wayland = waylandClipboard()) {
        wayland->clearOwnSelection();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard())
        clipboard->clear(QClipboard::Clipboard);
}

QFuture<bool> ClipboardService::copyImage(const QString& filePath, const ActivityGate& foreground)
{
    if (filePath.isEmpty()) {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        return QtFuture::makeReadyFuture(false);
    }
    const QString absolutePath = QFileInfo(filePath).absoluteFilePath();
    return copyImage(absolutePath, ImageHeader::read(absolutePath), foreground);
}

QFuture<bool> ClipboardService::copyImage(const QString& filePath, const ImageHeader& header,
                                          const ActivityGate& foreground)
{
    auto data =
        std::make_unique<FileMimeData>(QFileInfo(filePath).absoluteFilePath(), header.format,
                                       header.size, preparationPool(), foreground);
    ClipboardOffer offer = data->offer();
    return replaceClipboard(std::move(data), std::move(offer));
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
