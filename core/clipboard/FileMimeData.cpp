#include "clipboard/FileMimeData.h"

#include "imaging/JpegBandReader.h"
#include "imaging/PngEncoder.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QPromise>
#include <QThreadPool>
#include <QTransform>
#include <QUrl>

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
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

// A decoded image turned the way its EXIF orientation says it is meant to be seen.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                           transformation.testFlag(QImageIOHandler::TransformationFlip));
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

struct FileMimeData::PngPreparation
{
    explicit PngPreparation(ActivityGate gate)
        : foreground(std::move(gate))
    {}

    // Someone waits for the PNG: it is made at once, whatever runs in the foreground.
    void want()
    {
        wanted.store(true);
        foreground.wake();
    }
    void abandon()
    {
        abandoned.store(true);
        foreground.wake();
    }
    // Decoding and encoding a photo take hundreds of milliseconds of both cores, and done
    // while the next handoff arrives they slow it down (more through the memory they touch
    // than through the processor time, which idle priority already gives away). So the work
    // stands aside while the foreground is busy, before every band of a JPEG's rows and
    // every strip of the PNG.
    QByteArray make(const QString& path, const QByteArray& format, QThreadPool* pool) const
    {
        const auto goOn = [this] {
            standAside();
            return !abandoned.load();
        };
        if (!goOn())
            return {};
        QImage image;
        if (format == "jpeg") {
            auto decoded = JpegBandReader::read(path, FileMimeData::decodeBudgetBytes, goOn);
            if (decoded.outcome == JpegBandReader::Outcome::failed)
                return {};
            if (decoded.outcome == JpegBandReader::Outcome::decoded) {
                QImageReader header(path, "jpeg");
                image = oriented(std::move(decoded.image), header.transformation());
            }
        }
        if (image.isNull()) {
            QImageReader reader(path);
            reader.setDecideFormatFromContent(true);
            reader.setAutoTransform(true); // a photo's EXIF orientation
            reader.setAllocationLimit(
                static_cast<int>(FileMimeData::decodeBudgetBytes / (1024 * 1024)));
            image = reader.read();
        }
        if (!goOn())
            return {};
        return PngEncoder::encode(image, pool, goOn);
    }

    // Waits while foreground work runs, unless the PNG is wanted or abandoned.
    void standAside() const
    {
        foreground.waitForQuiet([this] { return wanted.load() || abandoned.load(); });
    }

    QFuture<QByteArray> png; // empty bytes when the file does not decode
    std::atomic<bool> abandoned{false};
    std::atomic<bool> wanted{false};
    const ActivityGate foreground;
};

namespace {

struct ClipboardAtoms
{
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t png = XCB_ATOM_NONE;
};

// Both are asked for before either answer is read: one round trip to the server.
ClipboardAtoms internClipboardAtoms(xcb_connection_t* connection)
{
    const auto ask = [connection](std::string_view name) {
        return xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    };
    const auto take = [connection](xcb_intern_atom_cookie_t cookie) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        if (reply == nullptr)
            return xcb_atom_t(XCB_ATOM_NONE);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    };
    const xcb_intern_atom_cookie_t clipboard = ask("CLIPBOARD");
    const xcb_intern_atom_cookie_t png = ask("image/png");
    return {take(clipboard), take(png)};
}

} // namespace

namespace {

struct XcbDisconnect
{
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Sends `event` (an X event structure, at most 32 bytes) to `window`.
template <typename Event>
void sendEvent(xcb_connection_t* connection, xcb_window_t window, const Event& event)
{
    static_assert(sizeof(Event) <= 32);
    // X events travel as 32 bytes; the structures are shorter.
    std::array<char, 32> bytes{};
    std::memcpy(bytes.data(), &event, sizeof event);
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, bytes.data());
}

// Answers `request` with `png` over a connection of its own: the property on the requestor's
// window, then the notification. Returns false when that cannot be done in one X request or
// the display cannot be reached; the request is then still unanswered.
bool answerOnOwnConnection(const QByteArray& display, const xcb_selection_request_event_t& request,
                           const QByteArray& png)
{
    const XcbConnection connection(
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0)
        return false;
    const std::uint64_t largest =
        std::uint64_t(xcb_get_maximum_request_length(connection.get())) * 4;
    if (std::uint64_t(png.size()) + sizeof(xcb_change_property_request_t) > largest)
        return false;
    // Clients older than ICCCM 2 leave the property out and mean the target's name.
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                        request.target, 8, static_cast<std::uint32_t>(png.size()), png.constData());
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    sendEvent(connection.get(), request.requestor, notify);
    // A round trip before closing: the server may drop requests it has not yet carried out
    // when it sees the connection close.
    const auto focus = xcb_get_input_focus(connection.get());
    std::free(xcb_get_input_focus_reply(connection.get(), focus, nullptr));
    return true;
}

} // namespace

// Sees every X11 event before Qt does and takes the clipboard's image/png requests for `data`
// out of Qt's hands. Qt answers a request on the GUI thread: it would wait there for a PNG
// still being made, and then write megabytes to the X server in one blocking call. Requests
// that come before the PNG is ready are held; once it is, each is answered from a pool thread
// over an X connection of its own. What cannot be answered that way (a PNG larger than one X
// request, which Qt sends in increments; a display that cannot be reached; no PNG at all) is
// sent back to our own window, where Qt answers it like any other request. Such re-sent
// requests carry the sent-event mark, which this filter lets through.
class FileMimeData::PngRequests final : public QAbstractNativeEventFilter
{
public:
    // Null when the application does not run on X11.
    static std::unique_ptr<PngRequests> install(const QMimeData* data,
                                                std::function<void()> onFirstHeld)
    {
        auto* x11 = qGuiApp == nullptr
                        ? nullptr
                        : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr)
            return nullptr;
        xcb_connection_t* connection = x11->connection();
        // Atoms last as long as the server, and the application keeps its one connection
        // for its whole life: asked for once, not at every copy.
        static const ClipboardAtoms atoms = internClipboardAtoms(connection);
        if (atoms.clipboard == XCB_ATOM_NONE || atoms.png == XCB_ATOM_NONE)
            return nullptr;
        std::unique_ptr<PngRequests> requests(
            new PngRequests(data, connection, atoms.clipboard, atoms.png, std::move(onFirstHeld)));
        QCoreApplication::instance()->installNativeEventFilter(requests.get());
        return requests;
    }

    ~PngRequests() override
    {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
        handBackHeld();
    }

    PngRequests(const PngRequests&) = delete;
    PngRequests& operator=(const PngRequests&) = delete;

    int held() const { return static_cast<int>(m_held.size()); }

    // The PNG is ready; empty when none could be made. Answers the held requests and, from
    // now on, every new one.
    void serve(QByteArray png)
    {
        m_png = std::move(png);
        if (m_png->isEmpty()) {
            handBackHeld();
            return;
        }
        for (const xcb_selection_request_event_t& request : std::exchange(m_held, {}))
            answer(request);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        Q_UNUSED(result)
        if (eventType != "xcb_generic_event_t")
            return false;
        // Exact: a request with the sent-event mark is one handed back to Qt.
        if (static_cast<const xcb_generic_event_t*>(message)->response_type !=
            XCB_SELECTION_REQUEST)
            return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (request->selection != m_clipboard || request->target != m_pngTarget)
            return false;
        if (QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != m_data)
            return false;
        if (!m_png) {
            m_held.push_back(*request);
            if (m_held.size() == 1)
                m_onFirstHeld();
            return true;
        }
        if (m_png->isEmpty())
            return false;
        answer(*request);
        return true;
    }

private:
    PngRequests(const QMimeData* data, xcb_connection_t* connection, xcb_atom_t clipboard,
                xcb_atom_t png, std::function<void()> onFirstHeld)
        : m_data(data)
        , m_connection(connection)
        , m_clipboard(clipboard)
        , m_pngTarget(png)
        , m_display(qgetenv("DISPLAY"))
        , m_onFirstHeld(std::move(onFirstHeld))
    {}

    void answer(const xcb_selection_request_event_t& request)
    {
        QThreadPool::globalInstance()->start(
            [request, png = *m_png, display = m_display, connection = m_connection] {
                if (answerOnOwnConnection(display, request, png))
                    return;
                // Qt's connection lives as long as the application; it is used on its thread.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [connection, request] {
                        sendEvent(connection, request.owner, request);
                        xcb_flush(connection);
                    },
                    Qt::QueuedConnection);
            });
    }

    void handBackHeld()
    {
        for (const xcb_selection_request_event_t& request : m_held)
            sendEvent(m_connection, request.owner, request);
        if (!m_held.empty())
            xcb_flush(m_connection);
        m_held.clear();
    }

    const QMimeData* m_data;
    xcb_connection_t* m_connection;
    xcb_atom_t m_clipboard;
    xcb_atom_t m_pngTarget;
    QByteArray m_display;
    std::function<void()> m_onFirstHeld;
    std::optional<QByteArray> m_png; // set once the PNG is ready
    std::vector<xcb_selection_request_event_t> m_held;
};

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
        m_preparation = std::make_shared<PngPreparation>(std::move(foreground));
        // QThreadPool takes a copyable callable; the move-only promise is shared with it.
        auto promise = std::make_shared<QPromise<QByteArray>>();
        m_preparation->png = promise->future();
        promise->start();
        pool->start(
            [promise, preparation = m_preparation, path = m_path, format = imageFormat, pool] {
                promise->addResult(preparation->make(path, format, pool));
                promise->finish();
            });
        m_pngRequests =
            PngRequests::install(this, [preparation = m_preparation] { preparation->want(); });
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
        m_preparation->abandon();
}

int FileMimeData::heldPngRequests() const
{
    return m_pngRequests ? m_pngRequests->held() : 0;
}

void FileMimeData::pngReady()
{
    m_pngIsReady = true;
    if (m_pngRequests)
        m_pngRequests->serve(m_preparation->png.result());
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
            return png->png.result();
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
