/*
 * Paints a translucent, antialiased rounded rectangle over a whole 1200×900 image, then strokes
 * its outline.
 */
#include "support/PooledPaint.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vellumtide::test {

void paintInPooledPieces()
{
    QImage canvas(1200, 900, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel outline on pixel centres.
    shape.addRoundedRect(QRectF(canvas.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(shape, QColor(20, 30, 40, 200));
    painter.setPen(QPen(QColor(0, 0, 0, 36), 1));
    painter.drawPath(shape);
}

} // namespace vellumtide::test
