/*
 * Strokes a focus outline inside a given shape and leaves the painter's state as it found it.
 */
#include "views/FocusRing.h"

#include <QPainter>

namespace vellumtide {

void paintFocusRing(QPainter& painter, const QRectF& shape, qreal cornerRadius,
                    const QColor& colour)
{
    constexpr qreal width = 2.0;
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, width));
    // A pen is centred on its path, so insetting by half the 2-pixel width keeps the line inside
    // `shape`; the radius shrinks likewise, e.g. 10 to 9, never below 0.
    const qreal inset = width / 2;
    painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset),
                            std::max<qreal>(0, cornerRadius - inset),
                            std::max<qreal>(0, cornerRadius - inset));
    painter.restore();
}

} // namespace vellumtide
