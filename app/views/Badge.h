#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QWidget>

namespace vellumtide {

struct BadgeStyle
{
    QFont font;
    QColor foreground;
    QColor background;
    qreal cornerRadius = 4;
    QMargins padding;
};

// A short label on a filled rounded rectangle, such as the "LOCAL" and "RELAY" channel
// badges.
class Badge final : public QWidget
{
    Q_OBJECT

public:
    Badge(const QString& text, BadgeStyle style, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setBadgeStyle(BadgeStyle style);
    const BadgeStyle& badgeStyle() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    BadgeStyle m_style;
};

} // namespace vellumtide
