/*
 * Draws a fixed-size capsule holding four coloured dots, whose opacities show the active channel
 * and content kind. setActive() stores the pair and repaints only when it differs from the last
 * one. paintEvent() fills the capsule, then draws each dot with the opacity from dotOpacities() at
 * the point from dotCentre(). Both helpers are static, so the layout and the dimming rules can be
 * checked without painting.
 */
#include "views/ChannelTelemetryBar.h"

#include "views/StudioTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumtide {

ChannelTelemetryBar::ChannelTelemetryBar(std::optional<TransportChannel> activeChannel,
                                         std::optional<HandoffKind> activeKind, QWidget* parent)
    : QWidget(parent)
    , m_channel(activeChannel)
    , m_kind(activeKind)
{
    setObjectName(QStringLiteral("channelTelemetryBar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Channel telemetry status"));
}

void ChannelTelemetryBar::setActive(std::optional<TransportChannel> channel,
                                    std::optional<HandoffKind> kind)
{
    if (channel == m_channel && kind == m_kind) {
        return;
    }
    m_channel = channel;
    m_kind = kind;
    update();
}

std::array<qreal, 4> ChannelTelemetryBar::dotOpacities(std::optional<TransportChannel> channel,
                                                       std::optional<HandoffKind> kind)
{
    // With no kind known the images dot stays lit, and text lights only for a text kind; with
    // nothing active, images and local are at full opacity while relay and text are dimmed.
    const bool imagesLit = !kind || isImageKind(*kind);
    const bool localLit = !channel || *channel == TransportChannel::localWifi;
    // Comparing an empty optional with a value gives false, so relay lights only for a known relay
    // channel.
    const bool relayLit = channel == TransportChannel::cloudRelay;
    const bool textLit = kind && isTextKind(*kind);
    return {imagesLit ? 1.0 : 0.4, localLit ? 1.0 : 0.35, relayLit ? 1.0 : 0.45,
            textLit ? 1.0 : 0.5};
}

QPointF ChannelTelemetryBar::dotCentre(int index)
{
    const qreal radius = dotDiameter / 2.0;
    // Dots step by diameter plus spacing: dot 2 centres at x = 8 + 2 × 12 + 3.5 = 35.5, y = 5 +
    // 3.5 = 8.5.
    return QPointF(horizontalPadding + index * (dotDiameter + dotSpacing) + radius,
                   verticalPadding + radius);
}

QSize ChannelTelemetryBar::sizeHint() const
{
    // With the constants, 16 + 28 + 15 = 59 wide and 10 + 7 = 17 high.
    return QSize(2 * horizontalPadding + 4 * dotDiameter + 3 * dotSpacing,
                 2 * verticalPadding + dotDiameter);
}

void ChannelTelemetryBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Drawn at the size hint, not over the widget's rect, so a larger widget keeps the capsule at
    // its natural size in its top-left corner.
    const QRectF capsule(QPointF(0, 0), QSizeF(sizeHint()));
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // White at 8% alpha, qRound(20.4) = 20 of 255, with the corner radius half the height, so the
    // ends are round.
    painter.fillPath(shape, QColor(255, 255, 255, qRound(0.08 * 255)));

    const std::array<QColor, 4> colours{StudioTheme::studioTeal(), StudioTheme::localEmerald(),
                                        StudioTheme::relayAmber(), StudioTheme::slateMuted()};
    const std::array<qreal, 4> opacities = dotOpacities(m_channel, m_kind);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const auto index = std::size_t(i);
        painter.setOpacity(opacities[index]);
        painter.setBrush(colours[index]);
        const qreal radius = dotDiameter / 2.0;
        painter.drawEllipse(dotCentre(i), radius, radius);
    }
}

} // namespace vellumtide
