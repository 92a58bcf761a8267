#include "clipboard/X11SelectionResponder.h"

#include "clipboard/PngPreparation.h"
#include "clipboard/X11Atoms.h"
#include "model/UniqueFd.h"
#include "model/WorkerPools.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThreadPool>

#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace vellumtide {

namespace {

using Clock = std::chrono::steady_clock;

struct XcbDisconnect
{
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct FreeEvent
{
    void operator()(xcb_generic_event_t* event) const { std::free(event); }
};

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

// Clients older than ICCCM 2 leave the property out and mean the target's name.
xcb_atom_t propertyOf(const xcb_selection_request_event_t& request)
{
    return request.property != XCB_ATOM_NONE ? request.property : request.target;
}

void notify(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
            xcb_atom_t property)
{
    xcb_selection_notify_event_t notification{};
    notification.response_type = XCB_SELECTION_NOTIFY;
    notification.time = request.time;
    notification.requestor = request.requestor;
    notification.selection = request.selection;
    notification.target = request.target;
    notification.property = property;
    sendEvent(connection, request.requestor, notification);
}

} // namespace

struct X11SelectionResponder::Shared
{
    const QMimeData* data = nullptr;
    xcb_connection_t* qtConnection = nullptr; // used on the GUI thread only
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t target = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    QByteArray display;
    std::shared_ptr<PngPreparation> png;
    UniqueFd wakeFd;

    std::mutex mutex;
    std::vector<xcb_selection_request_event_t> pending; // taken, answer not begun
    int answering = 0;                                  // requests the streaming thread answers now
    bool running = false;                               // whether the streaming thread runs

    void wake() const
    {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, which wakes the thread just as well.
        [[maybe_unused]] const auto written = ::write(wakeFd.get(), &one, sizeof one);
    }

    // Sends requests back to our own window, where Qt answers them like any other. Such
    // re-sent requests carry the sent-event mark, which the filter lets through. Qt's
    // connection is used on its own thread only.
    void handBack(std::vector<xcb_selection_request_event_t> requests) const
    {
        if (requests.empty())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [connection = qtConnection, requests = std::move(requests)] {
                for (const xcb_selection_request_event_t& request : requests)
                    sendEvent(connection, request.owner, request);
                xcb_flush(connection);
            },
            Qt::QueuedConnection);
    }
};

namespace {

// The streaming thread's work, from its start until nothing is left to answer.
class Streamer final
{
public:
    explicit Streamer(std::shared_ptr<X11SelectionResponder::Shared> shared)
        : m_shared(std::move(shared))
    {}

    void run()
    {
        const QByteArray& display = m_shared->display;
        m_connection.reset(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
        if (xcb_connection_has_error(m_connection.get()) != 0)
            return giveBackEverything();
        const qsizetype requestLimit =
            qsizetype(xcb_get_maximum_request_length(m_connection.get())) * 4 -
            qsizetype(sizeof(xcb_change_property_request_t));
        m_largestPiece = std::min(X11SelectionResponder::largestPieceBytes, requestLimit);

        for (;;) {
            beginAnswers();
            sendPieces();
            xcb_flush(m_connection.get());
            if (nothingLeft()) {
                // A round trip before closing: the server may drop requests it has not yet
                // carried out when it sees the connection close.
                const auto focus = xcb_get_input_focus(m_connection.get());
                std::free(xcb_get_input_focus_reply(m_connection.get(), focus, nullptr));
                return;
            }
            waitForEvents();
            if (xcb_connection_has_error(m_connection.get()) != 0) {
                dropTransfers([](const Transfer&) { return true; });
                return giveBackEverything();
            }
        }
    }

private:
    struct Transfer
    {
        xcb_selection_request_event_t request;
        qsizetype sent = 0;
        bool requestorReady = false; // it deleted the last piece
        Clock::time_point deadline;
    };

    bool nothingLeft()
    {
        const std::lock_guard lock(m_shared->mutex);
        if (!m_shared->pending.empty() || !m_transfers.empty())
            return false;
        m_shared->running = false;
        return true;
    }

    void giveBackEverything()
    {
        std::vector<xcb_selection_request_event_t> requests;
        {
            const std::lock_guard lock(m_shared->mutex);
            requests = std::exchange(m_shared->pending, {});
            m_shared->running = false;
        }
        m_shared->handBack(std::move(requests));
    }

    // Begins the answer to every request taken, once the PNG has its first bytes or has
    // failed.
    void beginAnswers()
    {
        // One byte more than a piece tells whether a finished PNG fits one.
        const PngPreparation::Piece head = m_shared->png->read(0, m_largestPiece + 1);
        if (head.state == PngPreparation::State::making && head.bytes.isEmpty())
            return;
        std::vector<xcb_selection_request_event_t> requests;
        {
            const std::lock_guard lock(m_shared->mutex);
            requests = std::exchange(m_shared->pending, {});
            m_shared->answering += static_cast<int>(requests.size());
        }
        for (const xcb_selection_request_event_t& request : requests) {
            if (head.state == PngPreparation::State::failed) {
                notify(m_connection.get(), request, XCB_ATOM_NONE); // refused
                finished();
            } else if (head.state == PngPreparation::State::complete &&
                       head.bytes.size() <= m_largestPiece) {
                xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, request.requestor,
                                    propertyOf(request), request.target, 8,
                                    static_cast<std::uint32_t>(head.bytes.size()),
                                    head.bytes.constData());
                notify(m_connection.get(), request, propertyOf(request));
                finished();
            } else {
                beginIncrements(request, head.bytes.size());
            }
        }
    }

    void beginIncrements(const xcb_selection_request_event_t& request, qsizetype lowerBound)
    {
        // Its deletions of the property pace the transfer; its end drops it.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection.get(), request.requestor, XCB_CW_EVENT_MASK,
                                     &mask);
        const auto bound = static_cast<std::uint32_t>(lowerBound);
        xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, request.requestor,
                            propertyOf(request), m_shared->incr, 32, 1, &bound);
        notify(m_connection.get(), request, propertyOf(request));
        m_transfers.push_back(
            {.request = request, .sent = 0, .requestorReady = false, .deadline = patienceEnds()});
    }

    // Puts the next piece on the window of every requestor that took the last one.
    void sendPieces()
    {
        std::vector<Transfer> going;
        for (Transfer& transfer : m_transfers) {
            if (!transfer.requestorReady) {
                going.push_back(transfer);
                continue;
            }
            const PngPreparation::Piece piece = m_shared->png->read(transfer.sent, m_largestPiece);
            if (piece.bytes.isEmpty() && piece.state == PngPreparation::State::making) {
                going.push_back(transfer); // the next piece is still being made
                continue;
            }
            // An empty piece ends the transfer (a failed PNG's ends it early).
            xcb_change_property(
                m_connection.get(), XCB_PROP_MODE_REPLACE, transfer.request.requestor,
                propertyOf(transfer.request), transfer.request.target, 8,
                static_cast<std::uint32_t>(piece.bytes.size()), piece.bytes.constData());
            if (piece.bytes.isEmpty()) {
                finished();
                continue;
            }
            transfer.sent += piece.bytes.size();
            transfer.requestorReady = false;
            transfer.deadline = patienceEnds();
            going.push_back(transfer);
        }
        m_transfers = std::move(going);
    }

    // Waits for the X server, for more of the PNG or for a new request, at most until the
    // first requestor's patience ends.
    void waitForEvents()
    {
        int timeoutMs = -1;
        for (const Transfer& transfer : m_transfers) {
            if (transfer.requestorReady)
                continue;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline - Clock::now());
            const int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        // Events already read from the socket would not wake poll().
        if (!handleQueuedEvents()) {
            std::array<pollfd, 2> fds{
                pollfd{xcb_get_file_descriptor(m_connection.get()), POLLIN, 0},
                pollfd{m_shared->wakeFd.get(), POLLIN, 0}};
            ::poll(fds.data(), fds.size(), timeoutMs);
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read =
                    ::read(m_shared->wakeFd.get(), &count, sizeof count);
            }
            handleQueuedEvents();
        }
        const Clock::time_point now = Clock::now();
        dropTransfers([now](const Transfer& transfer) {
            return !transfer.requestorReady && transfer.deadline <= now;
        });
    }

    // Handles every event the connection has; false when there was none.
    bool handleQueuedEvents()
    {
        bool any = false;
        while (auto* raw = xcb_poll_for_event(m_connection.get())) {
            any = true;
            const std::unique_ptr<xcb_generic_event_t, FreeEvent> event(raw);
            switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                if (change->state != XCB_PROPERTY_DELETE)
                    break;
                for (Transfer& transfer : m_transfers) {
                    if (transfer.request.requestor == change->window &&
                        propertyOf(transfer.request) == change->atom)
                        transfer.requestorReady = true;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const xcb_window_t gone =
                    reinterpret_cast<const xcb_destroy_notify_event_t*>(raw)->window;
                dropTransfers([gone](const Transfer& transfer) {
                    return transfer.request.requestor == gone;
                });
                break;
            }
            case 0: { // an error: a requestor's window that went before we wrote to it
                const std::uint32_t resource =
                    reinterpret_cast<const xcb_generic_error_t*>(raw)->resource_id;
                dropTransfers([resource](const Transfer& transfer) {
                    return transfer.request.requestor == resource;
                });
                break;
            }
            default:
                break;
            }
        }
        return any;
    }

    template <typename Predicate> void dropTransfers(Predicate drop)
    {
        const auto end = std::remove_if(m_transfers.begin(), m_transfers.end(), drop);
        const auto dropped = std::distance(end, m_transfers.end());
        m_transfers.erase(end, m_transfers.end());
        for (auto i = dropped; i > 0; --i)
            finished();
    }

    void finished()
    {
        const std::lock_guard lock(m_shared->mutex);
        --m_shared->answering;
    }

    static Clock::time_point patienceEnds()
    {
        return Clock::now() + std::chrono::milliseconds(X11SelectionResponder::requestorPatienceMs);
    }

    const std::shared_ptr<X11SelectionResponder::Shared> m_shared;
    XcbConnection m_connection;
    qsizetype m_largestPiece = 0;
    std::vector<Transfer> m_transfers;
};

} // namespace

std::unique_ptr<X11SelectionResponder>
X11SelectionResponder::install(const QMimeData* data, std::shared_ptr<PngPreparation> png,
                               std::function<void()> onRequest)
{
    auto* x11 = qGuiApp == nullptr ? nullptr
                                   : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    // Atoms last as long as the server, and the application keeps its one connection for
    // its whole life: asked for once, not at every copy.
    static const std::vector<xcb_atom_t> atoms =
        X11Atoms::intern(connection, {"CLIPBOARD", "image/png", "INCR"});
    if (std::find(atoms.begin(), atoms.end(), xcb_atom_t(XCB_ATOM_NONE)) != atoms.end())
        return nullptr;
    UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd.isValid())
        return nullptr;

    auto shared = std::make_shared<Shared>();
    shared->data = data;
    shared->qtConnection = connection;
    shared->clipboard = atoms[0];
    shared->target = atoms[1];
    shared->incr = atoms[2];
    shared->display = qgetenv("DISPLAY");
    shared->png = std::move(png);
    shared->wakeFd = std::move(wakeFd);
    shared->png->setListener([weak = std::weak_ptr<Shared>(shared)] {
        if (const auto alive = weak.lock())
            alive->wake();
    });
    std::unique_ptr<X11SelectionResponder> responder(new X11SelectionResponder(std::move(shared)));
    responder->m_onRequest = std::move(onRequest);
    QCoreApplication::instance()->installNativeEventFilter(responder.get());
    return responder;
}

X11SelectionResponder::X11SelectionResponder(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{}

X11SelectionResponder::~X11SelectionResponder()
{
    // The PNG's listener stays: a transfer under way still needs to hear of more bytes, and
    // it lets go of its own once nobody answers any more.
    close();
}

int X11SelectionResponder::held() const
{
    const std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->pending.size());
}

bool X11SelectionResponder::close()
{
    if (!m_closed && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
    m_closed = true;
    std::vector<xcb_selection_request_event_t> notBegun;
    bool answering = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        notBegun = std::exchange(m_shared->pending, {});
        answering = m_shared->answering > 0;
    }
    m_shared->wake(); // a thread waiting for the PNG for them may end
    for (const xcb_selection_request_event_t& request : notBegun)
        sendEvent(m_shared->qtConnection, request.owner, request);
    if (!notBegun.empty())
        xcb_flush(m_shared->qtConnection);
    return answering;
}

bool X11SelectionResponder::nativeEventFilter(const QByteArray& eventType, void* message,
                                              qintptr* result)
{
    Q_UNUSED(result)
    if (m_closed || eventType != "xcb_generic_event_t")
        return false;
    // Exact: a request with the sent-event mark is one handed back to Qt.
    if (static_cast<const xcb_generic_event_t*>(message)->response_type != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection != m_shared->clipboard || request->target != m_shared->target)
        return false;
    if (QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != m_shared->data)
        return false;
    bool start = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->pending.push_back(*request);
        start = !m_shared->running;
        m_shared->running = true;
    }
    if (start) {
        // A transfer waits on the requestor and on the PNG: on the pool for waiting work,
        // where it takes no thread that computing work or a paint counts on.
        WorkerPools::waiting()->start([shared = m_shared] { Streamer(shared).run(); });
    } else {
        m_shared->wake();
    }
    m_onRequest();
    return true;
}

} // namespace vellumtide
