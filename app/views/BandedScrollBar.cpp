/*
 * Paints a QScrollBar through the style in strips, not in one pass, and tracks press and hover
 * itself, because the style option it paints with must carry them. The mouse and hover handlers
 * record which part is pressed, whether the pointer has left it, and where the pointer hovers.
 * paintOption() turns that state into active parts and the sunken flag. paintEvent() draws the
 * whole control once per strip into an image bounded by that strip, then draws each image onto the
 * bar.
 */
#include "views/BandedScrollBar.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace vellumtide {

BandedScrollBar::BandedScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{}

QStyle::SubControl BandedScrollBar::controlAt(QPoint position) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    // Yields SC_None where no part is hit, which the move handler counts as outside the pressed
    // part.
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, position, this);
}

QStyleOptionSlider BandedScrollBar::paintOption() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    if (m_pressed != QStyle::SC_None) {
        option.activeSubControls = m_pressed;
        // While the pointer is off the pressed part, the part stays active but is drawn without
        // the sunken state.
        if (!m_pointerOutsidePressed) {
            option.state |= QStyle::State_Sunken;
        }
    } else if (m_hover) {
        // Hover highlights a part only while nothing is pressed; a press takes over the active
        // part.
        option.activeSubControls = controlAt(*m_hover);
    }
    return option;
}

void BandedScrollBar::paintEvent(QPaintEvent* event)
{
    const QStyleOptionSlider option = paintOption();
    const qreal ratio = devicePixelRatioF();
    const QRect area = event->rect();
    const bool vertical = orientation() == Qt::Vertical;
    const int length = vertical ? area.height() : area.width();
    // Each band is drawn into an image of its own size: the image's edges bound every fill,
    // whatever clipping the style sets up itself.
    const int step = std::max(1, static_cast<int>(bandHeight / ratio));
    QPainter painter(this);
    for (int offset = 0; offset < length; offset += step) {
        // The last band takes what is left: an area 100 long with a step of 48 gives bands of 48,
        // 48 and 4.
        const int extent = std::min(step, length - offset);
        const QRect band = vertical
                               ? QRect(area.left(), area.top() + offset, area.width(), extent)
                               : QRect(area.left() + offset, area.top(), extent, area.height());
        // Sized in device pixels, so the style draws at full resolution.
        QImage image(band.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter bandPainter(&image);
            bandPainter.setFont(font());
            bandPainter.setPen(palette().color(foregroundRole()));
            bandPainter.setBackground(palette().brush(backgroundRole()));
            // Shifting by the band's origin lets the style draw in widget coordinates, while only
            // the band's slice lands in the image.
            bandPainter.translate(-band.topLeft());
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &bandPainter, this);
        }
        painter.drawImage(band.topLeft(), image);
    }
}

bool BandedScrollBar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        m_hover = static_cast<QHoverEvent*>(event)->position().toPoint();
        break;
    case QEvent::HoverLeave:
        m_hover.reset();
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}

void BandedScrollBar::mousePressEvent(QMouseEvent* event)
{
    // The left button alone presses a part, as in QScrollBar.
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton &&
        minimum() != maximum()) {
        // No part is recorded for a bar whose minimum equals its maximum, so it is never drawn
        // pressed.
        m_pressed = controlAt(event->position().toPoint());
        m_pointerOutsidePressed = false;
    }
    QScrollBar::mousePressEvent(event);
}

void BandedScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    // The slider is left out: while it is pressed, the pointer is never counted as outside it.
    if (m_pressed != QStyle::SC_None && m_pressed != QStyle::SC_ScrollBarSlider) {
        const bool outside = controlAt(event->position().toPoint()) != m_pressed;
        if (outside != m_pointerOutsidePressed) {
            m_pointerOutsidePressed = outside;
            update();
        }
    }
    QScrollBar::mouseMoveEvent(event);
}

void BandedScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    // The press ends only once every button is up; releasing one of several buttons keeps the
    // recorded part.
    if (event->buttons() == Qt::NoButton) {
        m_pressed = QStyle::SC_None;
        m_pointerOutsidePressed = false;
        update();
    }
}

void BandedScrollBar::hideEvent(QHideEvent* event)
{
    // Clears press and hover, so that a bar shown again does not start with a part drawn pressed
    // or hovered.
    m_pressed = QStyle::SC_None;
    m_hover.reset();
    QScrollBar::hideEvent(event);
}

} // namespace vellumtide
