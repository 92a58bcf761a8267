#include "storage/FileMimeData.h"

#include "storage/PngEncoder.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QPromise>
#include <QUrl>

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

// Sees every X11 event before Qt does; takes the clipboard's image/png requests for `data`
// out of Qt's way while the PNG is being made, and sends them back to our own window when
// told, where Qt answers them like any other request.
class FileMimeData::PngRequestHold final : public QAbstractNativeEventFilter
{
public:
    // Null when the application does not run on X11.
    static std::unique_ptr<PngRequestHold> install(const QMimeData* data)
    {
        auto* x11 = qGuiApp == nullptr
                        ? nullptr
                        : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr)
            return nullptr;
        xcb_connection_t* connection = x11->connection();
        const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
        const xcb_atom_t png = internAtom(connection, "image/png");
        if (clipboard == XCB_ATOM_NONE || png == XCB_ATOM_NONE)
            return nullptr;
        std::unique_ptr<PngRequestHold> hold(new PngRequestHold(data, connection, clipboard, png));
        QCoreApplication::instance()->installNativeEventFilter(hold.get());
        return hold;
    }

    ~PngRequestHold() override
    {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
        release();
    }

    PngRequestHold(const PngRequestHold&) = delete;
    PngRequestHold& operator=(const PngRequestHold&) = delete;

    int held() const { return static_cast<int>(m_held.size()); }

    // Stops holding and hands every held request back.
    void release()
    {
        m_releasing = true;
        for (const xcb_selection_request_event_t& request : m_held) {
            // X events travel as 32 bytes; the request's structure is shorter.
            std::array<char, 32> event{};
            std::memcpy(event.data(), &request, sizeof request);
            xcb_send_event(m_connection, 0, request.owner, XCB_EVENT_MASK_NO_EVENT, event.data());
        }
        if (!m_held.empty())
            xcb_flush(m_connection);
        m_held.clear();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        Q_UNUSED(result)
        if (m_releasing || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The high bit marks an event sent by a client, as our own released requests are.
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (request->selection != m_clipboard || request->target != m_png)
            return false;
        if (QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != m_data)
            return false;
        m_held.push_back(*request);
        return true;
    }

private:
    PngRequestHold(const QMimeData* data, xcb_connection_t* connection, xcb_atom_t clipboard,
                   xcb_atom_t png)
        : m_data(data)
        , m_connection(connection)
        , m_clipboard(clipboard)
        , m_png(png)
    {}

    const QMimeData* m_data;
    xcb_connection_t* m_connection;
    xcb_atom_t m_clipboard;
    xcb_atom_t m_png;
    bool m_releasing = false;
    std::vector<xcb_selection_request_event_t> m_held;
};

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
        m_hold = PngRequestHold::install(this);
        // A watcher owned by this object: it tells this thread when the PNG is ready and
        // goes with the object, so nothing is left to call back into a replaced copy.
        auto* watcher = new QFutureWatcher<QByteArray>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, &FileMimeData::pngReady);
        watcher->setFuture(m_preparation->png);
    }
}

FileMimeData::~FileMimeData()
{
    // A copy replaced before its PNG was wanted: skip what has not started yet. Requests
    // still held go back to Qt, which answers them from what the clipboard holds now.
    if (m_preparation)
        m_preparation->abandoned.store(true);
}

int FileMimeData::heldPngRequests() const
{
    return m_hold ? m_hold->held() : 0;
}

void FileMimeData::pngReady()
{
    if (m_hold)
        m_hold->release();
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
    // Reached before the PNG is ready only where requests cannot be held back: another
    // platform than X11, a request for several types at once, or a read from this process.
    return m_preparation->png.result();
}

QByteArray FileMimeData::fileBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace vellumtide
