#include "hud/CornerHUDController.h"

#include "hud/CornerHUDView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vellumtide {

namespace {

// EWMH: a window whose desktop is this value shows on every virtual desktop.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

std::chrono::milliseconds toMilliseconds(double seconds)
{
    // QTimer counts in int milliseconds; NaN and negative durations mean "at once".
    constexpr double longest = std::numeric_limits<int>::max();
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0)) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::llround(std::min(ms, longest)));
}

// Sets _NET_WM_DESKTOP on a window that is not mapped; the window manager reads it when the
// window is mapped and drops it again when it is withdrawn. Does nothing off X11.
void putOnAllDesktops(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    static constexpr char name[] = "_NET_WM_DESKTOP";
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(sizeof(name) - 1), name);
    struct FreeDeleter
    {
        void operator()(void* p) const { std::free(p); }
    };
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    if (!reply) {
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()),
                        reply->atom, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
}

} // namespace

CornerHUDController::CornerHUDController(std::chrono::milliseconds hoverExitDelay, QObject* parent)
    : QObject(parent)
    , m_hoverExitDelay(hoverExitDelay)
{
    m_dismissTimer.setSingleShot(true);
    // A coarse timer may fire a little early; the card must stay its full time.
    m_dismissTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dismissTimer, &QTimer::timeout, this, [this] {
        // With the pointer on the card, its hover exit schedules the next dismissal.
        if (!m_isHovering) {
            hide();
        }
    });
}

CornerHUDController::~CornerHUDController() = default;

void CornerHUDController::createPanel()
{
    m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                     Qt::WindowStaysOnTopHint |
                                                     Qt::WindowDoesNotAcceptFocus);
    m_panel->setObjectName(QStringLiteral("cornerHUDPanel"));
    m_panel->setWindowTitle(tr("Vellumtide"));
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void CornerHUDController::placePanel()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        screen = screens.isEmpty() ? nullptr : screens.first();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    m_panel->move(area.x() + area.width() - m_panel->width() - screenMargin,
                  area.y() + area.height() - m_panel->height() - screenMargin);
}

void CornerHUDController::show(const HandoffItem& item, double durationSeconds)
{
    m_dismissTimer.stop();
    if (!m_panel) {
        createPanel();
    }
    if (m_card) {
        // Deleted later: show() may run while the old card is still handling an event. Its
        // name goes at once, so that only the current card answers to it.
        m_card->setObjectName(QString());
        m_card->hide();
        m_panel->layout()->removeWidget(m_card);
        m_card->deleteLater();
    }
    QPointer<CornerHUDController> self(this);
    m_card = new CornerHUDView(
        item,
        [self] {
            if (CornerHUDController* controller = self.data()) {
                controller->hide();
            }
        },
        [self](bool hovering) {
            if (CornerHUDController* controller = self.data()) {
                controller->hoverChanged(hovering);
            }
        },
        m_panel.get());
    m_panel->layout()->addWidget(m_card);
    m_panel->setFixedSize(CornerHUDView::cardWidth, CornerHUDView::heightFor(item));
    placePanel();
    if (!m_panel->isVisible()) {
        putOnAllDesktops(*m_panel);
    }
    m_panel->show();
    m_panel->raise();
    scheduleDismiss(toMilliseconds(durationSeconds));
}

void CornerHUDController::hide()
{
    m_dismissTimer.stop();
    if (m_panel) {
        m_panel->hide();
    }
}

void CornerHUDController::scheduleDismiss(std::chrono::milliseconds after)
{
    m_dismissTimer.start(after);
}

void CornerHUDController::hoverChanged(bool hovering)
{
    m_isHovering = hovering;
    // The card reports a leave when its window goes away; that needs no dismissal.
    if (!m_panel || !m_panel->isVisible()) {
        return;
    }
    if (hovering) {
        m_dismissTimer.stop();
    } else {
        scheduleDismiss(m_hoverExitDelay);
    }
}

} // namespace vellumtide
