/*
 * Shows a QR image in a fixed square white card with a rounded hairline border, its side
 * symbolSide plus the padding on both sides.
 */
#include "views/QRCodeBlock.h"

#include "views/StudioTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumtide {

QRCodeBlock::QRCodeBlock(QImage symbol, QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
{
    const int side = symbolSide + 2 * padding;
    setFixedSize(side, side);
}

void QRCodeBlock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the one-pixel stroke lies on whole pixels.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    painter.fillPath(shape, Qt::white);
    painter.setPen(QPen(StudioTheme::hairlineLight(), 1));
    painter.drawPath(shape);

    // Nearest-neighbour scaling keeps the modules' hard edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Fits the image into the symbolSide square, keeping its aspect, and centres it; a 100 by 50
    // image in a 200 square becomes 200 by 100, 50 below the top padding.
    const QSize fitted = m_symbol.size().scaled(symbolSide, symbolSide, Qt::KeepAspectRatio);
    const QRect target(padding + (symbolSide - fitted.width()) / 2,
                       padding + (symbolSide - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    painter.drawImage(target, m_symbol);
}

} // namespace vellumtide
