/*
 * Reads the CLIPBOARD owner's answer for one target as a separate X client would. check queues a
 * lambda onto the application's event loop, which starts probe on the waiting worker pool and
 * resolves the future with probe's single result. probe opens its own connection, creates a hidden
 * window, asks for the selection to be converted onto it, awaits the owner's notify and compares
 * the resulting property.
 */
#include "clipboard/X11SelectionProbe.h"

#include "model/WorkerPools.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>

#include <poll.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vellumtide {

namespace {

// How long the owner may take to answer; a loaded machine answers within far less.
constexpr std::chrono::milliseconds answerTimeout{10000};

struct FreeReply
{
    // Takes void* so one deleter serves every reply and event type, all of which XCB allocates
    // with malloc.
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct XcbDisconnect
{
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atomOf(xcb_connection_t* connection, std::string_view name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The owner's answer to the conversion, or null when none comes in time.
Reply<xcb_selection_notify_event_t> awaitNotify(xcb_connection_t* connection)
{
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    pollfd entry{.fd = xcb_get_file_descriptor(connection), .events = POLLIN, .revents = 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // Masking with 0x7f clears the sent-event bit, so a SelectionNotify that the owner
            // delivered through SendEvent, as owners do, still matches.
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return Reply<xcb_selection_notify_event_t>(
                    reinterpret_cast<xcb_selection_notify_event_t*>(event));
            std::free(event);
        }
        if (xcb_connection_has_error(connection) != 0)
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        // Poll runs only after the queue is drained, because events already read into XCB would
        // not wake it; an EINTR just loops again, and the time left is recomputed each pass.
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return nullptr;
    }
}

bool probe(const QByteArray& display, const QByteArray& targetName, const QByteArray& expected)
{
    const std::unique_ptr<xcb_connection_t, XcbDisconnect> owned(
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    xcb_connection_t* connection = owned.get();
    if (xcb_connection_has_error(connection) != 0)
        return false;
    const xcb_atom_t clipboard = atomOf(connection, "CLIPBOARD");
    const xcb_atom_t target = atomOf(connection, targetName.toStdString());
    const xcb_atom_t property = atomOf(connection, "VELLUMTIDE_READ_BACK");
    const xcb_atom_t incremental = atomOf(connection, "INCR");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr || clipboard == XCB_ATOM_NONE || target == XCB_ATOM_NONE)
        return false;
    const xcb_window_t window = xcb_generate_id(connection);
    // A 1×1 input-only child of the first screen's root, used only as the destination of the
    // converted property.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    const auto notify = awaitNotify(connection);
    // A NONE property in the notify means the owner refused the conversion or the selection has no
    // owner.
    if (!notify || notify->property == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, window, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>(expected.size() / 4 + 1)),
        nullptr));
    if (!value)
        return false;
    // An INCR type means the owner began an incremental transfer; it counts as success without
    // fetching any piece.
    if (value->type == incremental && incremental != XCB_ATOM_NONE)
        return true;
    const int length = xcb_get_property_value_length(value.get());
    const QByteArray got(static_cast<const char*>(xcb_get_property_value(value.get())), length);
    return value->bytes_after == 0 && got == expected;
}

} // namespace

QFuture<bool> X11SelectionProbe::check(QByteArray display, QByteArray target, QByteArray expected)
{
    // The shared pointer lets the lambdas carry the promise until probe ends; start() puts the
    // future in its running state before it is returned.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    auto readBack = [promise, display = std::move(display), target = std::move(target),
                     expected = std::move(expected)] {
        promise->addResult(probe(display, target, expected));
        promise->finish();
    };
    // Started once the caller's event is over: the new connection and the conversion keep
    // the X server and a core busy, and the copy's own effects (the card, the history) come
    // first. The owner's answer needs this event loop anyway. It sleeps until the owner
    // answers: off Qt's global pool, which painting waits on.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [readBack = std::move(readBack)] { WorkerPools::waiting()->start(readBack); },
        Qt::QueuedConnection);
    return answer;
}

} // namespace vellumtide
