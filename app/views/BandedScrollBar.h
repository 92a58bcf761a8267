#pragma once

#include <QPoint>
#include <QScrollBar>
#include <QStyle>

#include <optional>

class QStyleOptionSlider;

namespace vellumtide {

// A scroll bar drawn by the style as QScrollBar draws it, but in bands a few dozen pixels
// high. Qt's raster engine hands any fill taller than about a hundred lines to its
// worker threads and waits for them, so a style that fills the groove with a gradient
// (Fusion does) made every scroll step wait on other threads; on a busy machine those
// waits, not the drawing, were most of a repaint. Clipped to bands, each fill stays on the
// GUI thread.
class BandedScrollBar final : public QScrollBar
{
    Q_OBJECT

public:
    // Device pixels: taller than this is never filled in one piece.
    static constexpr int bandHeight = 48;

    explicit BandedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The style option the bar is drawn with, pressed and hovered parts included.
    QStyleOptionSlider paintOption() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QStyle::SubControl controlAt(QPoint position) const;

    QStyle::SubControl m_pressed = QStyle::SC_None;
    bool m_pointerOutsidePressed = false;
    std::optional<QPoint> m_hover;
};

} // namespace vellumtide
