#include "views/MatSurface.h"

#include "views/StudioTheme.h"

#include <QEvent>
#include <QPainter>

namespace vellumtide {

MatSurface::MatSurface(QWidget* parent)
    : QWidget(parent)
{
    StudioTheme::applyTextColours(*this, StudioTheme::colorScheme(*this));
}

void MatSurface::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        StudioTheme::applyTextColours(*this, StudioTheme::colorScheme(*this));
    }
}

void MatSurface::paintEvent(QPaintEvent*)
{
    // Read at paint time: a palette change repaints the widget, so nothing is cached here.
    QPainter painter(this);
    painter.fillRect(rect(), StudioTheme::matBackground(StudioTheme::colorScheme(*this)));
}

} // namespace vellumtide
