#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

class QScreen;

namespace vellumtide {

class CoordinatorState;
class MenuBarPopoverView;
class SwayUsableArea;

// The window that holds the popover view: a frameless popup under the tray icon that
// closes on any click outside it, or, where there is no tray, a small ordinary window.
class PopoverWindow final : public QWidget
{
    Q_OBJECT

public:
    enum class Kind
    {
        popup,
        window
    };

    static constexpr int width = 340;
    static constexpr int height = 480;
    // Space between the tray icon and the popup.
    static constexpr int anchorGap = 4;

    PopoverWindow(CoordinatorState& state, Kind kind, QWidget* parent = nullptr);
    ~PopoverWindow() override;

    MenuBarPopoverView& view() const { return *m_view; }
    Kind kind() const { return m_kind; }

    // Opens the popup below `anchor` (global coordinates), above it when the screen has no
    // room below, and always inside the screen's available area. An empty anchor (a tray
    // that reports no geometry) is taken from the pointer and the panels: see
    // anchorWithoutGeometry().
    void openAt(const QRect& anchor);
    // Shows the ordinary window and gives it the keyboard.
    void openAsWindow();

    // Where the popup goes for `anchor` on a screen whose available area is `available`.
    static QPoint placement(const QRect& anchor, const QRect& available, const QSize& size);

    // What to open at when the tray gives no icon geometry (a status-notifier host). The
    // pointer is where the click was when it lies on a panel, outside `available`. Inside,
    // it may be stale: an X11 program under a Wayland compositor (KWin, sway) does not see
    // the pointer over the compositor's own panel, and XWayland starts it at the screen's
    // centre. Then the anchor is the tray's usual place, the far end of the widest panel
    // strip between `screen` and `available`; without any panel, the pointer after all.
    static QRect anchorWithoutGeometry(QPoint pointer, const QRect& screen, const QRect& available);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The screen's available area, less sway's bars under sway.
    QRect usableArea(const QScreen& screen) const;

    const Kind m_kind;
    MenuBarPopoverView* m_view; // child widget
    // What sway's bars leave free; nullptr outside sway.
    std::unique_ptr<SwayUsableArea> m_swayArea;
};

} // namespace vellumtide
