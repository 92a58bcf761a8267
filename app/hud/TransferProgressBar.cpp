/*
 * Paints a thin rounded track with a filled capsule from the left. setFraction clamps its input,
 * reports the new value to assistive technology as a whole percentage and repaints; setFillColour
 * only repaints. filledRect computes the filled part, and paintEvent uses it after drawing the
 * full track.
 */
#include "hud/TransferProgressBar.h"

#include "views/StudioTheme.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vellumtide {

namespace {

// The empty track: dark enough to read on the light content row, light enough to stay
// behind the fill.
QColor trackColour()
{
    QColor colour(Qt::black);
    colour.setAlphaF(0.1f);
    return colour;
}

} // namespace

TransferProgressBar::TransferProgressBar(QWidget* parent)
    : QWidget(parent)
    , m_fill(StudioTheme::studioTeal())
{
    // Takes whatever width the layout gives but keeps the bar's fixed height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TransferProgressBar::setFraction(qreal fraction)
{
    // NaN counts as nothing yet.
    const qreal clamped = std::isnan(fraction) ? 0.0 : std::clamp<qreal>(fraction, 0.0, 1.0);
    // An unchanged value sends no accessibility event and no repaint.
    if (clamped == m_fraction) {
        return;
    }
    m_fraction = clamped;
    // A fraction of 0.426 is reported as 43.
    QAccessibleValueChangeEvent event(this, static_cast<int>(std::lround(m_fraction * 100)));
    QAccessible::updateAccessibility(&event);
    update();
}

void TransferProgressBar::setFillColour(const QColor& colour)
{
    m_fill = colour;
    update();
}

QRectF TransferProgressBar::filledRect() const
{
    // The track is centred vertically in whatever height the widget has.
    const QRectF track(0, (height() - barHeight) / 2.0, width(), barHeight);
    if (m_fraction <= 0) {
        return {};
    }
    // Never narrower than the capsule's round ends, so a little progress still shows.
    const qreal filled = std::max<qreal>(track.width() * m_fraction, barHeight);
    // Width 160 at 0.01 gives 1.6, raised to 6; the min keeps the fill inside a track narrower
    // than barHeight.
    return QRectF(track.left(), track.top(), std::min(filled, track.width()), barHeight);
}

QSize TransferProgressBar::sizeHint() const
{
    return QSize(160, barHeight);
}

QSize TransferProgressBar::minimumSizeHint() const
{
    // Just room for the capsule's two round ends.
    return QSize(2 * barHeight, barHeight);
}

void TransferProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = barHeight / 2.0;
    painter.setBrush(trackColour());
    painter.drawRoundedRect(QRectF(0, (height() - barHeight) / 2.0, width(), barHeight), radius,
                            radius);
    const QRectF filled = filledRect();
    // At 0 filledRect is empty, so only the track is drawn.
    if (!filled.isEmpty()) {
        painter.setBrush(m_fill);
        painter.drawRoundedRect(filled, radius, radius);
    }
}

} // namespace vellumtide
