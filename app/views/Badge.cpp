/*
 * Draws a text label centred in a filled rounded rectangle, sized to the text plus padding; font,
 * colours, corner radius and padding all come from its BadgeStyle. Changing the text or the style
 * asks layouts for a new size and repaints.
 */
#include "views/Badge.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vellumtide {

Badge::Badge(const QString& text, BadgeStyle style, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(std::move(style))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Badge::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    // The text width feeds sizeHint(), so layouts must be told to ask for it again.
    updateGeometry();
    update();
}

void Badge::setBadgeStyle(BadgeStyle style)
{
    m_style = std::move(style);
    updateGeometry();
    update();
}

QSize Badge::sizeHint() const
{
    const QFontMetricsF metrics(m_style.font);
    // Adds one pixel of slack beyond the rounded-up advance, then grows by the padding on every
    // side.
    return QSize(qCeil(metrics.horizontalAdvance(m_text)) + 1, qCeil(metrics.height()))
        .grownBy(m_style.padding);
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_style.cornerRadius, m_style.cornerRadius);
    painter.fillPath(shape, m_style.background);
    painter.setFont(m_style.font);
    painter.setPen(m_style.foreground);
    painter.drawText(rect().marginsRemoved(m_style.padding), Qt::AlignCenter, m_text);
}

} // namespace vellumtide
