#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vellumtide {

// Outlines a control that has the keyboard focus: a two-pixel rounded line just inside
// `shape`, so keyboard users see where they are on any background.
void paintFocusRing(QPainter& painter, const QRectF& shape, qreal cornerRadius,
                    const QColor& colour);

} // namespace vellumtide
