#include "views/MatSurface.h"

#include "views/StudioTheme.h"

#include <QPainter>

namespace vellumtide {

MatSurface::MatSurface(QWidget* parent)
    : QWidget(parent)
{
}

void MatSurface::paintEvent(QPaintEvent*)
{
    // Read at paint time: a palette change repaints the widget, so nothing is cached here.
    QPainter painter(this);
    painter.fillRect(rect(), StudioTheme::matBackground(StudioTheme::colorScheme(*this)));
}

} // namespace vellumtide
