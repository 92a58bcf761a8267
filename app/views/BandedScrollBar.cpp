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
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, position, this);
}

QStyleOptionSlider BandedScrollBar::paintOption() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    if (m_pressed != QStyle::SC_None) {
        option.activeSubControls = m_pressed;
        if (!m_pointerOutsidePressed) {
            option.state |= QStyle::State_Sunken;
        }
    } else if (m_hover) {
        option.activeSubControls = controlAt(*m_hover);
    }
    return option;
}

void BandedScrollBar::paintEvent(QPaintEvent* event)
{
    const QStyleOptionSlider option = paintOption();
    QPainter painter(this);
    const QRect area = event->rect();
    const bool vertical = orientation() == Qt::Vertical;
    const int length = vertical ? area.height() : area.width();
    for (int offset = 0; offset < length; offset += bandHeight) {
        const int extent = std::min(bandHeight, length - offset);
        painter.setClipRect(vertical
                                ? QRect(area.left(), area.top() + offset, area.width(), extent)
                                : QRect(area.left() + offset, area.top(), extent, area.height()));
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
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
        m_pressed = controlAt(event->position().toPoint());
        m_pointerOutsidePressed = false;
    }
    QScrollBar::mousePressEvent(event);
}

void BandedScrollBar::mouseMoveEvent(QMouseEvent* event)
{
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
    if (event->buttons() == Qt::NoButton) {
        m_pressed = QStyle::SC_None;
        m_pointerOutsidePressed = false;
        update();
    }
}

void BandedScrollBar::hideEvent(QHideEvent* event)
{
    m_pressed = QStyle::SC_None;
    m_hover.reset();
    QScrollBar::hideEvent(event);
}

} // namespace vellumtide
