#include "hud/CornerHUDController.h"

#include "clipboard/X11Atoms.h"
#include "coordination/HandoffCoordinator.h"
#include "hud/CornerHUDView.h"
#include "hud/SwayUsableArea.h"
#include "hud/TransferCardView.h"
#include "hud/X11TopmostGuard.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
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
    const xcb_atom_t desktop = X11Atoms::intern(connection, {"_NET_WM_DESKTOP"}).front();
    if (desktop == XCB_ATOM_NONE) {
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), desktop,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
}

} // namespace

CornerHUDController::CornerHUDController(std::chrono::milliseconds hoverExitDelay, QObject* parent)
    : QObject(parent)
    , m_hoverExitDelay(hoverExitDelay)
    , m_swayArea(SwayUsableArea::forSession())
{
    if (m_swayArea) {
        connect(m_swayArea.get(), &SwayUsableArea::changed, this, [this] {
            if (m_panel && m_panel->isVisible()) {
                placePanel();
            }
        });
        m_swayArea->refresh();
    }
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
    // Override-redirect: no window manager places, focuses, hides or stacks it as it likes,
    // which is the only form every desktop leaves exactly where it is put (sway centred and
    // focused a managed tool window; KWin hid an inactive program's utility windows).
    m_panel = std::make_unique<QWidget>(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                     Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_panel->setObjectName(QStringLiteral("cornerHUDPanel"));
    m_panel->setWindowTitle(tr("Vellumtide"));
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_topmost = std::make_unique<X11TopmostGuard>(*m_panel);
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
    QRect area = screen->availableGeometry();
    if (m_swayArea) {
        if (const auto usable = m_swayArea->within(screen->geometry())) {
            area = area.intersected(*usable);
        }
        // For the next card: a bar may have come or gone since.
        m_swayArea->refresh();
    }
    m_panel->move(area.x() + area.width() - m_panel->width() - screenMargin,
                  area.y() + area.height() - m_panel->height() - screenMargin);
}

CornerHUDView* CornerHUDController::card() const
{
    return qobject_cast<CornerHUDView*>(m_card.data());
}

TransferCardView* CornerHUDController::transferCard() const
{
    return qobject_cast<TransferCardView*>(m_card.data());
}

QWidget* CornerHUDController::cardParent()
{
    if (!m_panel) {
        createPanel();
    }
    return m_panel.get();
}

void CornerHUDController::putCard(QWidget* card, int height, CardRole role)
{
    if (m_card) {
        // Deleted later: this may run while the old card is still handling an event. Its
        // name goes at once, so that only the current card answers to it.
        m_card->setObjectName(QString());
        m_card->hide();
        m_panel->layout()->removeWidget(m_card);
        m_card->deleteLater();
    }
    m_card = card;
    m_role = role;
    m_shownTransfer.reset();
    m_panel->layout()->addWidget(card);
    m_panel->setFixedSize(HUDCard::cardWidth, height);
    placePanel();
    if (!m_panel->isVisible()) {
        putOnAllDesktops(*m_panel);
    }
    m_panel->show();
    m_panel->raise();
    // The old card's leave may have scheduled a dismissal on its way out; the caller decides
    // the new card's.
    m_dismissTimer.stop();
    m_pausedDismissal.reset();
}

std::function<void()> CornerHUDController::dismissCallback()
{
    return [self = QPointer<CornerHUDController>(this)] {
        if (CornerHUDController* controller = self.data()) {
            controller->closedByUser();
        }
    };
}

std::function<void(bool)> CornerHUDController::hoverCallback()
{
    return [self = QPointer<CornerHUDController>(this)](bool hovering) {
        if (CornerHUDController* controller = self.data()) {
            controller->hoverChanged(hovering);
        }
    };
}

void CornerHUDController::show(const HandoffItem& item, double durationSeconds)
{
    show(item, durationSeconds, ArrivalCopy::copied);
}

void CornerHUDController::show(const HandoffItem& item, double durationSeconds, ArrivalCopy copy)
{
    auto* card = new CornerHUDView(item, copy, dismissCallback(), hoverCallback(), cardParent());
    putCard(card, CornerHUDView::heightFor(item), CardRole::arrival);
    scheduleDismiss(toMilliseconds(durationSeconds));
}

void CornerHUDController::prepare()
{
    QWidget* parent = cardParent();
    parent->winId();
    // A code card and a text card between them draw with every font a card uses.
    for (const HandoffKind kind : {HandoffKind::otp, HandoffKind::text}) {
        HandoffItem sample;
        sample.kind = kind;
        sample.text = QStringLiteral("000000");
        CornerHUDView card(sample, {}, {}, parent);
        card.setFixedSize(HUDCard::cardWidth, CornerHUDView::heightFor(sample));
        card.ensurePolished();
        QImage canvas(card.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        card.render(&canvas);
    }
}

void CornerHUDController::hide()
{
    m_dismissTimer.stop();
    m_pausedDismissal.reset();
    m_shownTransfer.reset();
    // Qt sends no leave to a window hidden under the pointer: a card closed with its own
    // button would otherwise leave the next card waiting for a leave that never comes.
    m_isHovering = false;
    if (m_panel) {
        m_panel->hide();
    }
}

void CornerHUDController::closedByUser()
{
    if (m_role == CardRole::receiving) {
        for (Transfer& transfer : m_transfers) {
            transfer.muted = true;
        }
    }
    hide();
}

TransferCardView* CornerHUDController::makeTransferCard(const Transfer& transfer)
{
    auto* card = new TransferCardView(transfer.expectedBytes, transfer.channel, dismissCallback(),
                                      hoverCallback(), cardParent());
    card->setReceivedBytes(transfer.receivedBytes);
    return card;
}

void CornerHUDController::offerReceivingCard(TransferId id)
{
    const auto found = m_transfers.constFind(id);
    if (found == m_transfers.cend() || found->muted || (m_panel && m_panel->isVisible())) {
        return;
    }
    putCard(makeTransferCard(*found), TransferCardView::cardHeight, CardRole::receiving);
    // It stays as long as its transfer runs.
    m_shownTransfer = id;
}

void CornerHUDController::transferStarted(TransferId id, qint64 expectedBytes,
                                          TransportChannel channel)
{
    m_transfers.insert(id, Transfer{.expectedBytes = expectedBytes, .channel = channel});
    offerReceivingCard(id);
}

void CornerHUDController::transferProgressed(TransferId id, qint64 receivedBytes)
{
    const auto found = m_transfers.find(id);
    if (found == m_transfers.end()) {
        return;
    }
    found->receivedBytes = receivedBytes;
    if (m_shownTransfer == id) {
        transferCard()->setReceivedBytes(receivedBytes);
    } else {
        offerReceivingCard(id);
    }
}

void CornerHUDController::transferFailed(TransferId id, double durationSeconds)
{
    const auto found = m_transfers.constFind(id);
    if (found == m_transfers.cend()) {
        return;
    }
    const Transfer transfer = *found;
    m_transfers.erase(found);
    if (m_shownTransfer == id) {
        m_shownTransfer.reset();
        transferCard()->markFailed();
        m_role = CardRole::failed;
    } else if (!transfer.muted && !(m_panel && m_panel->isVisible())) {
        TransferCardView* card = makeTransferCard(transfer);
        card->markFailed();
        putCard(card, TransferCardView::cardHeight, CardRole::failed);
    } else {
        return;
    }
    scheduleDismiss(toMilliseconds(durationSeconds));
}

void CornerHUDController::followTransfers(const HandoffCoordinator& coordinator)
{
    connect(&coordinator, &HandoffCoordinator::transferStarted, this,
            &CornerHUDController::transferStarted);
    connect(&coordinator, &HandoffCoordinator::transferProgressed, this,
            &CornerHUDController::transferProgressed);
    connect(&coordinator, &HandoffCoordinator::transferFailed, this,
            [this, &coordinator](TransferId id) {
                transferFailed(id, coordinator.hudDurationSeconds());
            });
    connect(&coordinator, &HandoffCoordinator::transferFinished, this,
            &CornerHUDController::transferFinished);
}

void CornerHUDController::transferFinished(TransferId id)
{
    m_transfers.remove(id);
    // Still receiving means no item took the card: the transfer leaves no trace.
    if (m_shownTransfer == id) {
        hide();
    }
}

void CornerHUDController::scheduleDismiss(std::chrono::milliseconds after)
{
    m_pausedDismissal.reset();
    m_dismissTimer.start(after);
}

void CornerHUDController::pauseForSleep()
{
    if (!m_dismissTimer.isActive())
        return;
    m_pausedDismissal = m_dismissTimer.remainingTimeAsDuration();
    m_dismissTimer.stop();
}

void CornerHUDController::resumeAfterSleep()
{
    if (const auto remaining = std::exchange(m_pausedDismissal, std::nullopt))
        m_dismissTimer.start(*remaining);
}

std::chrono::milliseconds CornerHUDController::dismissRemaining() const
{
    if (m_pausedDismissal)
        return *m_pausedDismissal;
    return m_dismissTimer.isActive() ? m_dismissTimer.remainingTimeAsDuration()
                                     : std::chrono::milliseconds::zero();
}

void CornerHUDController::hoverChanged(bool hovering)
{
    m_isHovering = hovering;
    // The card reports a leave when its window goes away; that needs no dismissal. A
    // receiving card stays as long as its transfer runs.
    if (!m_panel || !m_panel->isVisible() || m_role == CardRole::receiving) {
        return;
    }
    if (hovering) {
        m_dismissTimer.stop();
    } else {
        scheduleDismiss(m_hoverExitDelay);
    }
}

} // namespace vellumtide
