#pragma once

#include "model/HandoffItem.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class QWidget;

namespace vellumtide {

class CornerHUDView;

// Shows the card for each arrived item in the bottom-right corner of the primary screen,
// above other windows and on every virtual desktop, without taking the keyboard focus. One
// window carries every card. It hides after the given duration, stays while the pointer
// rests on it, and hides `hoverExitDelay` after the pointer leaves. GUI thread only.
class CornerHUDController final : public QObject
{
    Q_OBJECT

public:
    static constexpr int screenMargin = 20;

    explicit CornerHUDController(std::chrono::milliseconds hoverExitDelay = std::chrono::seconds(3),
                                 QObject* parent = nullptr);
    ~CornerHUDController() override;

    // Replaces whatever card is showing with one for `item` and hides it `durationSeconds`
    // later unless the pointer is on it.
    void show(const HandoffItem& item, double durationSeconds);
    // Takes the card off the screen and drops the pending dismissal; the window is kept.
    void hide();

    // The window that carries the cards; nullptr before the first show.
    QWidget* panel() const { return m_panel.get(); }
    CornerHUDView* card() const { return m_card; }
    bool isHovering() const { return m_isHovering; }
    // Whether a dismissal is pending.
    bool isDismissScheduled() const { return m_dismissTimer.isActive(); }

private:
    void createPanel();
    void placePanel();
    void scheduleDismiss(std::chrono::milliseconds after);
    void hoverChanged(bool hovering);

    std::chrono::milliseconds m_hoverExitDelay;
    std::unique_ptr<QWidget> m_panel;
    QPointer<CornerHUDView> m_card;
    QTimer m_dismissTimer;
    bool m_isHovering = false;
};

} // namespace vellumtide
