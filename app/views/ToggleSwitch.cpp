#include "views/ToggleSwitch.h"

#include "views/StudioTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vellumtide {

ToggleSwitch::ToggleSwitch(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int textWidth = text().isEmpty() ? 0 : qCeil(metrics.horizontalAdvance(text())) + 1;
    return QSize(textWidth + (textWidth > 0 ? labelSpacing : 0) + trackWidth,
                 std::max(trackHeight, qCeil(metrics.height())));
}

QRect ToggleSwitch::trackRect() const
{
    return QRect(width() - trackWidth, (height() - trackHeight) / 2, trackWidth, trackHeight);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }

    const QRect track = trackRect();
    if (!text().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(QRect(0, 0, track.left() - labelSpacing, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

    const ColorScheme scheme = StudioTheme::colorScheme(*this);
    QColor off = scheme == ColorScheme::dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    off.setAlphaF(scheme == ColorScheme::dark ? 0.22f : 0.15f);
    const qreal radius = trackHeight / 2.0;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(track), radius, radius);
    painter.fillPath(capsule, isChecked() ? StudioTheme::studioTeal() : off);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(capsule);
    }

    const qreal knob = trackHeight - 2.0;
    const qreal knobLeft = isChecked() ? track.right() + 1 - 1.0 - knob : track.left() + 1.0;
    const QRectF knobRect(knobLeft, track.top() + 1.0, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

} // namespace vellumtide
