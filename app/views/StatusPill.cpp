/*
 * Draws a compact status badge: a filled dot followed by elided white text on a rounded dark card.
 * setStatus stores the dot colour and text, asks for a new layout only when the text changes, and
 * repaints. sizeHint and paintEvent use the same padding, dot and spacing constants, so the drawn
 * text rectangle matches the width the pill asks for.
 */
#include "views/StatusPill.h"

#include "views/StudioTheme.h"
#include "views/Typography.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vellumtide {

namespace {

constexpr int horizontalPadding = 9;
constexpr int verticalPadding = 5;
constexpr int spacing = 6;
constexpr qreal cornerRadius = 7;

} // namespace

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent)
{
    setFont(uiFont(11, QFont::DemiBold));
    // A long phone name is cut rather than pushing the page button out.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void StatusPill::setStatus(const QColor& dotColour, const QString& text)
{
    // An unchanged status returns before it touches the accessible name, the geometry or the
    // repaint.
    if (dotColour == m_dotColour && text == m_text) {
        return;
    }
    // Only the text enters sizeHint, so a change of colour alone repaints without a relayout.
    const bool resized = text != m_text;
    m_dotColour = dotColour;
    m_text = text;
    setAccessibleName(text);
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize StatusPill::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Example with 60.3 px of text: 18 + 7 + 6 + 61 + 1 = 93 px wide. The extra pixel pairs with
    // the +1 in paintEvent's text rectangle.
    return QSize(2 * horizontalPadding + dotDiameter + spacing +
                     qCeil(metrics.horizontalAdvance(m_text)) + 1,
                 2 * verticalPadding + std::max(dotDiameter, qCeil(metrics.height())));
}

QSize StatusPill::minimumSizeHint() const
{
    const QSize full = sizeHint();
    // The pill may shrink until 40 px of text are left (71 px in all), and paintEvent elides the
    // rest. It never asks for more than its full width.
    return QSize(std::min(full.width(), 2 * horizontalPadding + dotDiameter + spacing + 40),
                 full.height());
}

QPointF StatusPill::dotCentre() const
{
    return QPointF(horizontalPadding + dotDiameter / 2.0, height() / 2.0);
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, StudioTheme::obsidianCard());

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_dotColour);
    const qreal radius = dotDiameter / 2.0;
    painter.drawEllipse(dotCentre(), radius, radius);

    painter.setPen(Qt::white);
    painter.setFont(font());
    const int textLeft = horizontalPadding + dotDiameter + spacing;
    // The text runs from after the dot to the right padding. elidedText cuts it to this width with
    // an ellipsis when the pill is narrower than its hint.
    const QRect textRect(textLeft, 0, width() - textLeft - horizontalPadding + 1, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()));
}

} // namespace vellumtide
