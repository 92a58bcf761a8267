#include "views/PlainButton.h"

#include "views/FocusRing.h"
#include "views/StudioTheme.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vellumtide {

namespace {

constexpr qreal disabledOpacity = 0.45;

} // namespace

PlainButton::PlainButton(const QString& text, std::optional<Symbol> symbol, PlainButtonStyle style,
                         QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_style(std::move(style))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    prepareSymbol();
}

void PlainButton::setSymbol(std::optional<Symbol> symbol)
{
    m_symbol = symbol;
    prepareSymbol();
    updateGeometry();
    update();
}

void PlainButton::prepareSymbol() const
{
    // Finding a symbol in the icon theme for the first time reads the theme's index files;
    // done here, when the button is built, it stays out of the first paint.
    if (m_symbol) {
        Icons::tinted(*m_symbol, iconSize(), foreground(), devicePixelRatioF());
    }
}

void PlainButton::setTrailingText(const QString& text, const QFont& font, qreal opacity)
{
    m_trailingText = text;
    m_trailingFont = font;
    m_trailingOpacity = opacity;
    updateGeometry();
    update();
}

void PlainButton::setButtonStyle(PlainButtonStyle style)
{
    m_style = std::move(style);
    prepareSymbol();
    updateGeometry();
    update();
}

int PlainButton::iconSize() const
{
    if (!m_symbol) {
        return 0;
    }
    if (m_style.iconPixelSize > 0) {
        return m_style.iconPixelSize;
    }
    return m_style.font.pixelSize() > 0 ? m_style.font.pixelSize() + 1 : 14;
}

QColor PlainButton::foreground() const
{
    return m_style.foreground.value_or(palette().color(QPalette::PlaceholderText));
}

QSize PlainButton::sizeHint() const
{
    const QFontMetricsF metrics(m_style.font);
    int width = 0;
    int height = qCeil(metrics.height());
    if (m_symbol) {
        width += iconSize();
        height = std::max(height, iconSize());
    }
    if (!text().isEmpty()) {
        if (m_symbol) {
            width += m_style.spacing;
        }
        width += qCeil(metrics.horizontalAdvance(text())) + 1;
    }
    if (!m_trailingText.isEmpty()) {
        const QFontMetricsF trailing(m_trailingFont);
        width += m_style.spacing + qCeil(trailing.horizontalAdvance(m_trailingText)) + 1;
        height = std::max(height, qCeil(trailing.height()));
    }
    return QSize(width + m_style.padding.left() + m_style.padding.right(),
                 height + m_style.padding.top() + m_style.padding.bottom());
}

QSize PlainButton::minimumSizeHint() const
{
    return sizeHint();
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(disabledOpacity);
    } else if (isDown()) {
        painter.setOpacity(0.75);
    }

    if (m_style.background) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_style.cornerRadius, m_style.cornerRadius);
        painter.fillPath(shape, *m_style.background);
    }

    const QRect content = rect().marginsRemoved(m_style.padding);
    const QColor colour = foreground();
    int x = content.left();
    if (m_symbol) {
        const int size = iconSize();
        const QPixmap icon = Icons::tinted(*m_symbol, size, colour, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, content.center().y() - size / 2 + (size % 2 == 0 ? 1 : 0)),
                           icon);
        x += size + (text().isEmpty() ? 0 : m_style.spacing);
    }

    int trailingWidth = 0;
    if (!m_trailingText.isEmpty()) {
        trailingWidth = QFontMetrics(m_trailingFont).horizontalAdvance(m_trailingText);
        const qreal opacity = painter.opacity();
        painter.setOpacity(opacity * m_trailingOpacity);
        painter.setFont(m_trailingFont);
        painter.setPen(colour);
        painter.drawText(QRect(content.right() - trailingWidth + 1, content.top(), trailingWidth,
                               content.height()),
                         Qt::AlignVCenter | Qt::AlignRight, m_trailingText);
        painter.setOpacity(opacity);
    }

    if (!text().isEmpty()) {
        painter.setFont(m_style.font);
        painter.setPen(colour);
        const int right = m_trailingText.isEmpty()
                              ? content.right()
                              : content.right() - trailingWidth - m_style.spacing;
        const QRect textRect(x, content.top(), std::max(0, right - x + 1), content.height());
        const QString shown =
            QFontMetrics(m_style.font).elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

    if (hasFocus()) {
        // On the teal button a teal ring would not show.
        const bool onTeal = m_style.background == StudioTheme::studioTeal();
        paintFocusRing(painter, QRectF(rect()), std::max<qreal>(m_style.cornerRadius, 4),
                       onTeal ? QColor(Qt::white) : StudioTheme::studioTeal());
    }
}

void PlainButton::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled() &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace vellumtide
