#pragma once

#include "model/HandoffItem.h"
#include "model/TransferId.h"
#include "model/TransportChannel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vellumtide {

class CornerHUDView;
class HandoffCoordinator;
enum class ArrivalCopy;
class TransferCardView;
class SwayUsableArea;
class X11TopmostGuard;

// Shows the card for each arrived item in the bottom-right corner of the primary screen's
// work area (under sway, of the area its bars leave free),
// above other windows and on every virtual desktop, without taking the keyboard focus. One
// window carries every card. It hides after the given duration, stays while the pointer
// rests on it, and hides `hoverExitDelay` after the pointer leaves. GUI thread only.
//
// Large handoffs are shown while they arrive, on a receiving card that stays until its
// transfer ends: it becomes the arrival card when the item lands (show() replaces it), shows
// "Transfer failed" for the given duration when the transfer breaks, and goes away without
// a word when the transfer ends without an item. One card at a time: a receiving card is
// put up only when the window is free, never over an arrival or failure card and never in
// place of another transfer's; a transfer left out gets the card later if it still runs
// when the window is free again. Closing a receiving card keeps every transfer under way
// from bringing it back; their arrivals still show.
class CornerHUDController final : public QObject
{
    Q_OBJECT

public:
    static constexpr int screenMargin = 20;

    explicit CornerHUDController(std::chrono::milliseconds hoverExitDelay = std::chrono::seconds(3),
                                 QObject* parent = nullptr);
    ~CornerHUDController() override;

    // Replaces whatever card is showing with one for `item` and hides it `durationSeconds`
    // later unless the pointer is on it. `copy` tells whether the item is on the clipboard.
    void show(const HandoffItem& item, double durationSeconds);
    void show(const HandoffItem& item, double durationSeconds, ArrivalCopy copy);
    // Takes the card off the screen and drops the pending dismissal; the window is kept.
    void hide();
    // Makes the window and draws a card once off screen, so that fonts, icons and the
    // style are loaded before the first arrival instead of while it waits. Shows nothing.
    void prepare();

    // The life of one large transfer, as the coordinator reports it: started with its size,
    // advanced with the bytes so far, then either failed or finished (its envelope applied
    // or dropped; an item it made arrives through show() before that).
    void transferStarted(TransferId id, qint64 expectedBytes, TransportChannel channel);
    void transferProgressed(TransferId id, qint64 receivedBytes);
    void transferFailed(TransferId id, double durationSeconds);
    void transferFinished(TransferId id);

    // Shows the coordinator's large transfers from now on, a failure for the coordinator's
    // hudDurationSeconds at that moment. The coordinator must outlive this controller or
    // be destroyed on the same thread.
    void followTransfers(const HandoffCoordinator& coordinator);

    // The window that carries the cards; nullptr before the first show.
    QWidget* panel() const { return m_panel.get(); }
    // The arrival card, or the receiving (and failure) card, now in the window.
    CornerHUDView* card() const;
    TransferCardView* transferCard() const;
    // The transfer whose receiving card is up.
    std::optional<TransferId> shownTransfer() const { return m_shownTransfer; }
    bool isHovering() const { return m_isHovering; }
    // Whether a dismissal is pending.
    bool isDismissScheduled() const { return m_dismissTimer.isActive(); }

    // The machine goes to sleep, or woke: a card's time stands still in between, so that a
    // card shown just before is still there to be read afterwards.
    void pauseForSleep();
    void resumeAfterSleep();
    // The time a pending dismissal has left, paused or not; zero without one.
    std::chrono::milliseconds dismissRemaining() const;

private:
    // What the card in the window is: timed cards go after their duration.
    enum class CardRole
    {
        arrival,
        receiving,
        failed
    };

    struct Transfer
    {
        qint64 expectedBytes = 0;
        qint64 receivedBytes = 0;
        TransportChannel channel = TransportChannel::localWifi;
        // The user closed a receiving card while this one ran.
        bool muted = false;
    };

    void createPanel();
    void placePanel();
    // The window, made on first use; every card is made as its child.
    QWidget* cardParent();
    // What each card calls back with; both do nothing once the controller is gone.
    std::function<void()> dismissCallback();
    std::function<void(bool)> hoverCallback();
    void putCard(QWidget* card, int height, CardRole role);
    TransferCardView* makeTransferCard(const Transfer& transfer);
    // Puts up the receiving card for `id` when the window is free and the user has not
    // closed one over it.
    void offerReceivingCard(TransferId id);
    void closedByUser();
    void scheduleDismiss(std::chrono::milliseconds after);
    void hoverChanged(bool hovering);

    std::chrono::milliseconds m_hoverExitDelay;
    std::unique_ptr<QWidget> m_panel;
    std::unique_ptr<X11TopmostGuard> m_topmost;
    // The area sway leaves free of its bars; nullptr outside sway.
    std::unique_ptr<SwayUsableArea> m_swayArea;
    QPointer<QWidget> m_card;
    CardRole m_role = CardRole::arrival;
    QTimer m_dismissTimer;
    // What the dismissal had left when the machine went to sleep.
    std::optional<std::chrono::milliseconds> m_pausedDismissal;
    bool m_isHovering = false;
    QHash<TransferId, Transfer> m_transfers;
    std::optional<TransferId> m_shownTransfer;
};

} // namespace vellumtide
