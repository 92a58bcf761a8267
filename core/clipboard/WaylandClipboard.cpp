/*
 * Serves the application's clipboard selection on Wayland through a data-control protocol, using
 * ext-data-control when the compositor offers it and wlr-data-control otherwise, on a thread of
 * its own. WaylandClipboard posts commands to Connection, which queues them and wakes its thread
 * through an eventfd; that thread dispatches Wayland events and runs the commands against a
 * DataControlDevice. For each copy the device creates a source, serves the compositor's send
 * requests by writing the offer's bytes on worker threads, and after a sync reads the check type
 * back from the announced selection to answer the copy's Verdict. When the compositor cancels the
 * source, the copy's serial is reported back to the clipboard's thread through a queued call.
 */
#include "clipboard/WaylandClipboard.h"

#include "ext-data-control-v1-client.h"
#include "model/UniqueFd.h"
#include "wlr-data-control-unstable-v1-client.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QThreadPool>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcWaylandClipboard, "vellumtide.clipboard.wayland")

namespace vellumtide {

namespace {

// A reader that takes nothing for this long is given up on; so is a check whose answer
// does not come.
constexpr int stallTimeoutMs = 10000;
// A read-back check never needs more than the few bytes of its type.
constexpr qsizetype checkReadLimit = qsizetype(16) * 1024 * 1024;

// Polls one descriptor for up to stallTimeoutMs, retrying when a signal interrupts; false on
// timeout or any other poll error. An error or hang-up on the descriptor counts as ready, so the
// caller's next read or write is what reports it.
bool waitFor(int fd, short events)
{
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, stallTimeoutMs);
        if (ready > 0)
            return true;
        // errno is only looked at when poll returned a negative count; the short-circuit keeps a
        // stale errno from deciding a timeout.
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Writes all of `bytes`; false when the reader went away or stalled.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // A zero-byte write falls through to the final else and fails, as do EPIPE and other
        // errors.
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Everything up to the end of the stream; nothing when it stalls or grows past `limit`.
std::optional<QByteArray> readAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        if (!waitFor(fd, POLLIN))
            return std::nullopt;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of stream; the bytes may be empty when the writer closed without writing.
        if (got == 0)
            return bytes;
        if (got < 0) {
            // EAGAIN can follow a ready poll on a non-blocking pipe; it is simply polled again.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, got);
        // Checked after appending, so the total may reach `limit` exactly; one byte more returns
        // nothing.
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

// The answer to one copy, given once. Whoever drops the last reference to an unanswered
// verdict answers false, so a copy that was replaced or lost its connection never hangs.
class Verdict final
{
public:
    // The promise is started at once, so the future handed out reports running until give() is
    // called.
    Verdict() { m_promise.start(); }
    // A no-op once an answer was given; otherwise the copy ends as not on the clipboard.
    ~Verdict() { give(false); }
    Verdict(const Verdict&) = delete;
    Verdict& operator=(const Verdict&) = delete;

    QFuture<bool> future() { return m_promise.future(); }
    void give(bool onClipboard)
    {
        // The exchange lets the reading worker and the destructor race safely: only the first
        // caller adds a result and finishes the promise.
        if (m_given.exchange(true))
            return;
        m_promise.addResult(onClipboard);
        m_promise.finish();
    }

private:
    QPromise<bool> m_promise;
    std::atomic<bool> m_given{false};
};

// One copy as the connection's thread sees it.
struct Copy
{
    // Matches WaylandClipboard's m_ownSerial for the copy, so stale clears, syncs and losses can
    // be told from the current copy.
    quint64 serial = 0;
    std::shared_ptr<const ClipboardOffer> offer;
    std::shared_ptr<Verdict> verdict;
};

// The protocol-independent side of a data-control device, used on the connection's thread.
class DataControl
{
public:
    // Lets Connection drive either protocol's device without naming its template argument.
    virtual ~DataControl() = default;
    virtual void set(Copy copy) = 0;
    virtual void clear(quint64 serial) = 0;
    virtual bool finished() const = 0;
};

// The names generated for each protocol; both have the same shape.
struct WlrNames
{
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Source = zwlr_data_control_source_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using SourceListener = zwlr_data_control_source_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static const wl_interface* managerInterface()
    {
        return &zwlr_data_control_manager_v1_interface;
    }
    static Device* device(Manager* m, wl_seat* seat)
    {
        return zwlr_data_control_manager_v1_get_data_device(m, seat);
    }
    // The source is created by the manager, not the device; DataControlDevice keeps one at a time.
    static Source* source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
    static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
    static void offer(Source* s, const char* type) { zwlr_data_control_source_v1_offer(s, type); }
    static void setSelection(Device* d, Source* s)
    {
        zwlr_data_control_device_v1_set_selection(d, s);
    }
    static void receive(Offer* o, const char* type, int fd)
    {
        zwlr_data_control_offer_v1_receive(o, type, fd);
    }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        zwlr_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        zwlr_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        zwlr_data_control_offer_v1_add_listener(o, l, data);
    }
};

// Same mapping for ext-data-control, so DataControlDevice<ExtNames> and
// DataControlDevice<WlrNames> come from one template.
struct ExtNames
{
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Source = ext_data_control_source_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using SourceListener = ext_data_control_source_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static const wl_interface* managerInterface() { return &ext_data_control_manager_v1_interface; }
    static Device* device(Manager* m, wl_seat* seat)
    {
        return ext_data_control_manager_v1_get_data_device(m, seat);
    }
    static Source* source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
    static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
    static void offer(Source* s, const char* type) { ext_data_control_source_v1_offer(s, type); }
    static void setSelection(Device* d, Source* s)
    {
        ext_data_control_device_v1_set_selection(d, s);
    }
    static void receive(Offer* o, const char* type, int fd)
    {
        ext_data_control_offer_v1_receive(o, type, fd);
    }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        ext_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        ext_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        ext_data_control_offer_v1_add_listener(o, l, data);
    }
};

// One seat's data-control device: sets the selection, serves its data, and checks each
// copy against the selection the compositor announces afterwards.
template <typename P> class DataControlDevice final : public DataControl
{
public:
    // The device takes ownership of `manager` and destroys it last; `this` is the listener data
    // the static callbacks cast back to.
    DataControlDevice(wl_display* display, typename P::Manager* manager, wl_seat* seat,
                      QThreadPool* workers, std::function<void(quint64)> onLost)
        : m_display(display)
        , m_manager(manager)
        , m_device(P::device(manager, seat))
        , m_workers(workers)
        , m_onLost(std::move(onLost))
    {
        P::listen(m_device, &deviceListener, this);
    }

    // Dropping m_copy with the object releases its verdict, which answers false if nobody else
    // holds it; pending sync callbacks are destroyed so they cannot fire into a dead object.
    ~DataControlDevice() override
    {
        dropSource();
        for (auto& offer : m_offers)
            P::destroy(offer->offer);
        for (const PendingSync& pending : m_syncs)
            wl_callback_destroy(pending.callback);
        P::destroy(m_device);
        P::destroy(m_manager);
    }

    DataControlDevice(const DataControlDevice&) = delete;
    DataControlDevice& operator=(const DataControlDevice&) = delete;

    // The new source is set as the selection before the old one is destroyed, so the selection
    // does not pass through an empty state. The previous copy's verdict reference goes with the
    // old m_copy; a sync still pending for it finds a different serial and leaves it.
    void set(Copy copy) override
    {
        typename P::Source* source = P::source(m_manager);
        for (const QString& type : copy.offer->types)
            P::offer(source, type.toUtf8().constData());
        P::listen(source, &sourceListener, this);
        P::setSelection(m_device, source);
        dropSource();
        m_source = source;
        m_copy = std::move(copy);
        // The compositor announces the new selection while it handles set_selection, so
        // by the answer to this sync the announcement has come.
        wl_callback* sync = wl_display_sync(m_display);
        // The serial lets synced() tell whether the copy it checks is still the current one.
        m_syncs.push_back({sync, m_copy.serial});
        wl_callback_add_listener(sync, &syncListener, this);
    }

    void clear(quint64 serial) override
    {
        // A clear for a copy already replaced or lost is ignored, so it cannot wipe a newer
        // selection.
        if (m_source == nullptr || m_copy.serial != serial)
            return;
        P::setSelection(m_device, nullptr);
        dropSource();
        m_copy = {};
    }

    bool finished() const override { return m_finished; }

private:
    struct OfferState
    {
        typename P::Offer* offer = nullptr;
        QStringList types;
    };

    void dropSource()
    {
        if (m_source != nullptr)
            P::destroy(m_source);
        m_source = nullptr;
    }

    OfferState* stateOf(typename P::Offer* offer)
    {
        for (auto& state : m_offers)
            if (state->offer == offer)
                return state.get();
        return nullptr;
    }

    // A null offer, as when no selection came before, is ignored; otherwise its state and its
    // proxy go together.
    void forget(typename P::Offer* offer)
    {
        if (offer == nullptr)
            return;
        std::erase_if(m_offers, [offer](const auto& state) { return state->offer == offer; });
        P::destroy(offer);
    }

    // The compositor has announced whatever selection followed the copy `serial`.
    void synced(wl_callback* sync)
    {
        // Only set() gives callbacks syncListener, and each one is pushed to m_syncs at the same
        // time, so the search finds the callback being answered.
        const auto at = std::find_if(m_syncs.begin(), m_syncs.end(), [sync](const auto& pending) {
            return pending.callback == sync;
        });
        const quint64 serial = at->serial;
        m_syncs.erase(at);
        wl_callback_destroy(sync);
        if (m_source == nullptr || m_copy.serial != serial)
            return; // replaced or lost meanwhile: its verdict goes with it
        OfferState* selection = m_selection == nullptr ? nullptr : stateOf(m_selection);
        const Copy& copy = m_copy;
        // The selection must list every type the copy offered: a copy of image/png and
        // text/uri-list against a selection listing only image/png gives false. No selection at
        // all also gives false.
        bool offersAll = selection != nullptr;
        for (const QString& type : copy.offer->types)
            offersAll = offersAll && selection->types.contains(type);
        if (!offersAll) {
            qCInfo(lcWaylandClipboard) << "the compositor's selection is not this copy";
            copy.verdict->give(false);
            return;
        }
        // Reading back goes through a pipe: the compositor gets the write end, which is closed
        // here so that the worker's read sees end of stream once the writer closes its copy.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            copy.verdict->give(false);
            return;
        }
        UniqueFd readEnd(ends[0]);
        P::receive(selection->offer, copy.offer->checkType.toUtf8().constData(), ends[1]);
        ::close(ends[1]);
        // Flushed so the receive request is on its way before a worker starts waiting on the pipe.
        wl_display_flush(m_display);
        // The read runs on a worker because the data may come from this process's own send(),
        // which this thread must dispatch; blocking here would wait for itself until the timeout.
        m_workers->start([offer = copy.offer, verdict = copy.verdict,
                          fd = std::make_shared<UniqueFd>(std::move(readEnd))] {
            const auto back = readAll(fd->get(), checkReadLimit);
            verdict->give(back && *back == offer->bytesFor(offer->checkType));
        });
    }

    void send(typename P::Source* source, const char* type, int fd)
    {
        // Owned at once, so the descriptor is closed even on the early return below or when the
        // type is not offered.
        auto target = std::make_shared<UniqueFd>(fd);
        if (source != m_source)
            return; // an old source whose destruction has not reached the compositor yet
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // The worker keeps its own reference to the offer, so a newer copy replacing m_copy does
        // not change what is written.
        m_workers->start([offer = m_copy.offer, type = QString::fromUtf8(type), target] {
            // A type the copy did not offer gets no bytes; the reader sees end of stream when the
            // last reference to `target` closes it.
            if (!offer->types.contains(type))
                return;
            writeAll(target->get(), offer->bytesFor(type));
        });
    }

    // The compositor replaced this source's selection: the copy is dropped and its serial reported
    // as lost.
    void cancelled(typename P::Source* source)
    {
        if (source != m_source)
            return; // replaced here before the compositor knew
        dropSource();
        const quint64 serial = m_copy.serial;
        // Clearing m_copy answers the verdict false if the sync check has not yet handed it to a
        // worker.
        m_copy = {};
        m_onLost(serial);
    }

    static void onDataOffer(void* data, typename P::Device*, typename P::Offer* offer)
    {
        auto* self = static_cast<DataControlDevice*>(data);
        // The OfferState lives behind a unique_ptr, so the pointer given as listener data stays
        // valid while m_offers grows.
        auto state = std::make_unique<OfferState>();
        state->offer = offer;
        P::listen(offer, &offerListener, state.get());
        self->m_offers.push_back(std::move(state));
    }
    static void onSelection(void* data, typename P::Device*, typename P::Offer* offer)
    {
        auto* self = static_cast<DataControlDevice*>(data);
        // The previous selection's offer is destroyed unless the compositor announced the same
        // object again; a null offer means nothing is selected.
        if (self->m_selection != offer)
            self->forget(self->m_selection);
        self->m_selection = offer;
    }
    static void onFinished(void* data, typename P::Device*)
    {
        static_cast<DataControlDevice*>(data)->m_finished = true;
    }
    static void onPrimarySelection(void* data, typename P::Device*, typename P::Offer* offer)
    {
        auto* self = static_cast<DataControlDevice*>(data);
        // Offers for the primary selection are not kept, except the one that is also the clipboard
        // selection.
        if (offer != self->m_selection)
            self->forget(offer);
    }
    static void onOffer(void* data, typename P::Offer*, const char* type)
    {
        static_cast<OfferState*>(data)->types.append(QString::fromUtf8(type));
    }
    static void onSend(void* data, typename P::Source* source, const char* type, int32_t fd)
    {
        static_cast<DataControlDevice*>(data)->send(source, type, fd);
    }
    static void onCancelled(void* data, typename P::Source* source)
    {
        static_cast<DataControlDevice*>(data)->cancelled(source);
    }
    static void onSynced(void* data, wl_callback* sync, uint32_t)
    {
        static_cast<DataControlDevice*>(data)->synced(sync);
    }

    // Designated initializers must name the generated listener's fields in their declared order.
    static constexpr typename P::DeviceListener deviceListener{
        .data_offer = onDataOffer,
        .selection = onSelection,
        .finished = onFinished,
        .primary_selection = onPrimarySelection,
    };
    static constexpr typename P::SourceListener sourceListener{
        .send = onSend,
        .cancelled = onCancelled,
    };
    static constexpr typename P::OfferListener offerListener{.offer = onOffer};
    static constexpr wl_callback_listener syncListener{.done = onSynced};

    wl_display* m_display;
    typename P::Manager* m_manager;
    typename P::Device* m_device;
    QThreadPool* m_workers;
    std::function<void(quint64)> m_onLost;
    // The source of m_copy; null whenever this process does not hold the selection.
    typename P::Source* m_source = nullptr;
    Copy m_copy;
    // Every offer announced and not yet forgotten, with the types its offer events listed.
    std::vector<std::unique_ptr<OfferState>> m_offers;
    typename P::Offer* m_selection = nullptr;
    // Each sync asked for after a copy, with the copy's serial.
    struct PendingSync
    {
        wl_callback* callback;
        quint64 serial;
    };
    std::vector<PendingSync> m_syncs;
    // Set by the device's finished event; the connection's loop then treats the connection as
    // broken.
    bool m_finished = false;
};

struct DisplayDisconnect
{
    // Disconnecting also closes the socket, so the display handle must outlive every proxy made on
    // it.
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayHandle = std::unique_ptr<wl_display, DisplayDisconnect>;

// The globals the clipboard needs, as the registry lists them.
struct Globals
{
    wl_registry* registry = nullptr;
    uint32_t seat = 0;
    uint32_t extManager = 0;
    uint32_t wlrManager = 0;

    // Only the first seat is kept, while a later manager announcement replaces an earlier one; a
    // name of 0 stands for not announced.
    static void announced(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t)
    {
        auto* self = static_cast<Globals*>(data);
        const std::string_view which(interface);
        if (which == wl_seat_interface.name && self->seat == 0)
            self->seat = name;
        else if (which == ext_data_control_manager_v1_interface.name)
            self->extManager = name;
        else if (which == zwlr_data_control_manager_v1_interface.name)
            self->wlrManager = name;
    }
    // A global going away is not acted on.
    static void removed(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener listener{.global = announced, .global_remove = removed};
};

template <typename T>
T* bindGlobal(wl_registry* registry, uint32_t name, const wl_interface* interface)
{
    // Binds version 1 of each interface.
    return static_cast<T*>(wl_registry_bind(registry, name, interface, 1));
}

} // namespace

// The Wayland connection and the thread that serves it. Commands from the owner's thread
// are queued and the thread woken through an eventfd; Wayland objects are touched on the
// connection's thread only, once it runs.
class WaylandClipboard::Connection final
{
public:
    // Null without a Wayland display in the environment, when connecting fails, or when no seat or
    // data-control manager is found. The thread starts only after binding succeeds, so before then
    // Wayland objects are touched on the caller's thread alone; the raw pointer stays valid
    // because the destructor joins the thread first.
    static std::unique_ptr<Connection> open(std::function<void(quint64)> onLost)
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
            return nullptr;
        DisplayHandle display(wl_display_connect(nullptr));
        if (!display)
            return nullptr;
        auto connection = std::unique_ptr<Connection>(new Connection(std::move(display)));
        if (!connection->bindDevice(std::move(onLost)))
            return nullptr;
        connection->m_thread = std::thread([raw = connection.get()] { raw->run(); });
        return connection;
    }

    ~Connection()
    {
        // When the connection already broke, post() drops the stop command, but the loop has
        // already left, so the join still returns.
        if (m_thread.joinable()) {
            post([this](DataControl&) { m_stopping = true; });
            m_thread.join();
        }
        // The device, which destroys the manager, goes before the seat and registry; the display
        // is disconnected last, as m_display is the first member. Workers hold only offers,
        // verdicts and descriptors, so waiting for them after the device is gone is enough.
        m_device.reset();
        if (m_seat != nullptr)
            wl_seat_destroy(m_seat);
        if (m_globals.registry != nullptr)
            wl_registry_destroy(m_globals.registry);
        m_workers.waitForDone();
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QByteArray protocolName() const { return m_protocol; }

    // False once the connection broke; commands posted then are dropped.
    bool isAlive() const { return !m_broken.load(); }

    // m_broken is checked under the same mutex run() holds while it clears the queue and sets it,
    // so a command is either queued before that clear or dropped, never left behind.
    void post(std::function<void(DataControl&)> command)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_broken.load())
                return;
            m_commands.push_back(std::move(command));
        }
        // Each write adds one to the eventfd's counter; the thread wakes once for any number of
        // posts.
        const uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }

private:
    // The eventfd is non-blocking, so runCommands' read never waits on it.
    explicit Connection(DisplayHandle display)
        : m_display(std::move(display))
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // Serving a PNG may wait for it to be made; a read-back waits for a write.
        m_workers.setMaxThreadCount(4);
        // Idle worker threads end after 30 seconds.
        m_workers.setExpiryTimeout(30000);
    }

    // The first roundtrip collects the registry's globals; the connection is refused without a
    // seat or a working eventfd.
    bool bindDevice(std::function<void(quint64)> onLost)
    {
        wl_display* display = m_display.get();
        m_globals.registry = wl_display_get_registry(display);
        wl_registry_add_listener(m_globals.registry, &Globals::listener, &m_globals);
        if (wl_display_roundtrip(display) < 0 || m_globals.seat == 0 || !m_wake.isValid())
            return false;
        m_seat = bindGlobal<wl_seat>(m_globals.registry, m_globals.seat, &wl_seat_interface);
        if (m_globals.extManager != 0) {
            m_protocol = ext_data_control_manager_v1_interface.name;
            m_device = std::make_unique<DataControlDevice<ExtNames>>(
                display,
                bindGlobal<ext_data_control_manager_v1>(m_globals.registry, m_globals.extManager,
                                                        ExtNames::managerInterface()),
                m_seat, &m_workers, std::move(onLost));
        } else if (m_globals.wlrManager != 0) {
            m_protocol = zwlr_data_control_manager_v1_interface.name;
            m_device = std::make_unique<DataControlDevice<WlrNames>>(
                display,
                bindGlobal<zwlr_data_control_manager_v1>(m_globals.registry, m_globals.wlrManager,
                                                         WlrNames::managerInterface()),
                m_seat, &m_workers, std::move(onLost));
        } else {
            return false;
        }
        // The device's first event names the current selection.
        return wl_display_roundtrip(display) >= 0 && !m_device->finished();
    }

    // Follows libwayland's threaded read sequence: prepare, flush, poll, then read or cancel, then
    // dispatch.
    void run()
    {
        wl_display* display = m_display.get();
        std::array<pollfd, 2> fds{pollfd{.fd = wl_display_get_fd(display), .events = POLLIN},
                                  pollfd{.fd = m_wake.get(), .events = POLLIN}};
        while (!m_stopping) {
            // prepare_read refuses while events are already queued, so those are dispatched first.
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            fds[0].events = POLLIN;
            bool failed = false;
            if (wl_display_flush(display) < 0) {
                // A full socket buffer is not a failure: the poll also waits until it can be
                // written again.
                if (errno == EAGAIN)
                    fds[0].events |= POLLOUT;
                else
                    failed = true;
            }
            // No timeout: the thread sleeps until the socket or the eventfd has something.
            const int ready = failed ? 0 : ::poll(fds.data(), fds.size(), -1);
            // A hung-up socket is read too: the read reports the error, and the loop ends
            // instead of spinning on it.
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                failed = wl_display_read_events(display) < 0;
            } else {
                // A prepared read must be cancelled when it is not read, or other readers of the
                // display would wait on it.
                wl_display_cancel_read(display);
            }
            if (failed || wl_display_dispatch_pending(display) < 0 || m_device->finished()) {
                qCWarning(lcWaylandClipboard) << "the Wayland connection broke:"
                                              << std::strerror(wl_display_get_error(display));
                break;
            }
            // Commands run after this pass's events are dispatched, on the same thread that owns
            // every Wayland object.
            if ((fds[1].revents & POLLIN) != 0)
                runCommands();
        }
        // Commands that came too late only release what they hold.
        const std::lock_guard lock(m_mutex);
        // Clearing releases the copies and verdicts queued commands hold, which answers those
        // verdicts false.
        m_commands.clear();
        m_broken = true;
    }

    void runCommands()
    {
        // Reading resets the eventfd's counter; a post arriving later sets it again and wakes the
        // next poll.
        uint64_t count = 0;
        (void)!::read(m_wake.get(), &count, sizeof count);
        std::deque<std::function<void(DataControl&)>> commands;
        {
            const std::lock_guard lock(m_mutex);
            // Commands run outside the lock, so posting from another thread never waits for them,
            // and a command that posts does not deadlock.
            commands.swap(m_commands);
        }
        for (auto& command : commands)
            command(*m_device);
    }

    DisplayHandle m_display;
    UniqueFd m_wake;
    Globals m_globals;
    wl_seat* m_seat = nullptr;
    QByteArray m_protocol;
    QThreadPool m_workers;
    std::unique_ptr<DataControl> m_device;
    std::mutex m_mutex;
    std::deque<std::function<void(DataControl&)>> m_commands;
    bool m_stopping = false; // set on the connection's thread
    std::atomic<bool> m_broken{false};
    std::thread m_thread;
};

std::unique_ptr<WaylandClipboard> WaylandClipboard::connect()
{
    // The object does not exist yet when the connection is made; the loss report goes
    // through a pointer it fills in.
    auto owner = std::make_shared<std::atomic<WaylandClipboard*>>(nullptr);
    // The loss report comes on the connection's thread; it is queued with `clipboard` as context
    // so selectionLost runs on the clipboard's own thread.
    auto connection = Connection::open([owner](quint64 serial) {
        WaylandClipboard* clipboard = owner->load();
        if (clipboard != nullptr)
            QMetaObject::invokeMethod(
                clipboard, [clipboard, serial] { clipboard->selectionLost(serial); },
                Qt::QueuedConnection);
    });
    if (!connection)
        return nullptr;
    std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard(std::move(connection)));
    // Filled in only now, so a loss reported before this point is dropped.
    owner->store(clipboard.get());
    qCInfo(lcWaylandClipboard) << "the clipboard is set through" << clipboard->protocolName();
    return clipboard;
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{}

WaylandClipboard::~WaylandClipboard() = default;

QByteArray WaylandClipboard::protocolName() const
{
    return m_connection->protocolName();
}

QFuture<bool> WaylandClipboard::setSelection(ClipboardOffer offer, std::unique_ptr<QMimeData> data)
{
    // The command holds the only reference to the verdict until set() stores it, so a command
    // dropped by a broken connection still answers false.
    auto verdict = std::make_shared<Verdict>();
    QFuture<bool> answer = verdict->future();
    m_ownData = std::move(data);
    // Each copy gets the next serial; the first copy's is 1.
    const quint64 serial = ++m_ownSerial;
    m_connection->post(
        [copy = Copy{.serial = serial,
                     .offer = std::make_shared<const ClipboardOffer>(std::move(offer)),
                     .verdict = std::move(verdict)}](DataControl& device) mutable {
            device.set(std::move(copy));
        });
    return answer;
}

bool WaylandClipboard::isAlive() const
{
    return m_connection->isAlive();
}

void WaylandClipboard::clearOwnSelection()
{
    // Nothing to clear when this process holds no copy, or its loss was already reported.
    if (!m_ownData)
        return;
    m_ownData.reset();
    // The device ignores the clear if the compositor's selection already moved past this serial.
    m_connection->post([serial = m_ownSerial](DataControl& device) { device.clear(serial); });
}

void WaylandClipboard::selectionLost(quint64 serial)
{
    // A loss queued before a newer setSelection carries an older serial and leaves the newer
    // copy's data in place.
    if (serial == m_ownSerial)
        m_ownData.reset();
}

} // namespace vellumtide
