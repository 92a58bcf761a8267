#pragma once

#include <QColor>
#include <QWidget>

namespace vellumtide {

// A thin capsule filled from the left to show how much of a transfer has arrived.
class TransferProgressBar final : public QWidget
{
    Q_OBJECT
    // Read by assistive technology as the bar's value.
    Q_PROPERTY(qreal fraction READ fraction)

public:
    static constexpr int barHeight = 6;

    explicit TransferProgressBar(QWidget* parent = nullptr);

    // Between 0 and 1; values outside are clamped.
    void setFraction(qreal fraction);
    qreal fraction() const { return m_fraction; }
    void setFillColour(const QColor& colour);
    const QColor& fillColour() const { return m_fill; }

    // The filled part in the bar's own coordinates (empty at 0).
    QRectF filledRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_fraction = 0;
    QColor m_fill;
};

} // namespace vellumtide
