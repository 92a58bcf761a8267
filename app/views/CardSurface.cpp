/*
 * Fills a widget with the card colour and draws its outline, both taken from the colour scheme
 * StudioTheme reports for that widget.
 */
#include "views/CardSurface.h"

#include "views/StudioTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace vellumtide {

void paintCardSurface(QWidget& widget, double cornerRadius)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = StudioTheme::colorScheme(widget);
    // Half a pixel in, so the hairline covers whole pixels.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                         cornerRadius);
    // Filled before stroking, so the hairline lies on top of the fill's edge.
    painter.fillPath(shape, StudioTheme::cardBackground(scheme));
    painter.setPen(QPen(StudioTheme::hairline(scheme), 1));
    painter.drawPath(shape);
}

} // namespace vellumtide
