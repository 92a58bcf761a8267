#include "hud/X11TopmostGuard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vellumtide {

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

// The program's own menus and popover open over the card, as they did over any window.
bool isOwnPopup(xcb_window_t window)
{
    for (const QWindow* top : QGuiApplication::topLevelWindows()) {
        if (top->handle() != nullptr && xcb_window_t(top->winId()) == window) {
            const Qt::WindowType type = top->type();
            return type == Qt::Popup || type == Qt::ToolTip;
        }
    }
    return false;
}

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

} // namespace

X11TopmostGuard::X11TopmostGuard(QWidget& window)
    : m_window(window)
{
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return;
    }
    // Qt does not ask for the root window's children's map and stacking changes; this
    // client's mask on the root is its own, so adding to it touches no other program.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root),
                                        nullptr));
    if (!attributes) {
        return;
    }
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_installed = true;
}

X11TopmostGuard::~X11TopmostGuard()
{
    if (m_installed) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool X11TopmostGuard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window.isVisible()) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto own = xcb_window_t(m_window.winId());
    switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY: {
        const xcb_window_t mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
        if (mapped != own && !isOwnPopup(mapped)) {
            raise();
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        // Something went above this window: only a restack names another window as the one
        // it now lies on.
        if (configure->window != own && configure->above_sibling == own &&
            !isOwnPopup(configure->window)) {
            raise();
        }
        break;
    }
    default:
        break;
    }
    // Qt still handles every event.
    return false;
}

void X11TopmostGuard::raise()
{
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return;
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, xcb_window_t(m_window.winId()), XCB_CONFIG_WINDOW_STACK_MODE,
                         &above);
    xcb_flush(connection);
}

} // namespace vellumtide
