#include "views/ElidedLabel.h"

#include <QPainter>

namespace vellumtide {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    // Line breaks in the text would otherwise be drawn as a second line.
    QString oneLine = text();
    oneLine.replace(u'\n', u' ');
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(oneLine, Qt::ElideRight, area.width()));
}

} // namespace vellumtide
