#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace vellumtide {

// The header's link status: a coloured dot and a short white text on a dark rounded
// rectangle.
class StatusPill final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int dotDiameter = 7;

    explicit StatusPill(QWidget* parent = nullptr);

    void setStatus(const QColor& dotColour, const QString& text);
    QColor dotColour() const { return m_dotColour; }
    QString text() const { return m_text; }
    // Centre of the dot, in the pill's own coordinates.
    QPointF dotCentre() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_dotColour;
    QString m_text;
};

} // namespace vellumtide
