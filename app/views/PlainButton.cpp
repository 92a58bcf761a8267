/*
 * Draws a bezel-less button from its style: an optional tinted icon at the left, the text after it
 * (elided on one line, or wrapped over several), an optional trailing text against the right edge,
 * all inside the padding and optionally on a rounded fill. Size hints, heightForWidth and painting
 * all measure the text through textWidth and wrappedLines, so the lines a layout is told about are
 * the lines that get drawn. Each setter calls updateGeometry and update, so the layout asks again
 * for the size and the button repaints.
 */
#include "views/PlainButton.h"

#include "views/FocusRing.h"
#include "views/StudioTheme.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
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
    // A point-sized font reports pixelSize() as -1, so it falls back to 14; a 13-pixel font gives
    // a 14-pixel icon.
    return m_style.font.pixelSize() > 0 ? m_style.font.pixelSize() + 1 : 14;
}

void PlainButton::setWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    if (wrap) {
        policy.setVerticalPolicy(QSizePolicy::Preferred);
    }
    setSizePolicy(policy);
    updateGeometry();
    update();
}

int PlainButton::trailingWidth() const
{
    return m_trailingText.isEmpty()
               ? 0
               : QFontMetrics(m_trailingFont).horizontalAdvance(m_trailingText);
}

int PlainButton::textWidth(int width) const
{
    int used = m_style.padding.left() + m_style.padding.right();
    if (m_symbol) {
        used += iconSize() + m_style.spacing;
    }
    if (!m_trailingText.isEmpty()) {
        used += trailingWidth() + m_style.spacing;
    }
    // Clamped to 1 so a button narrower than its padding, icon and trailing text never gives
    // elision or line breaking a zero or negative width; with padding 10 and 10, a 14-pixel icon
    // and spacing 4, a 40-wide button leaves 2.
    return std::max(1, width - used);
}

QStringList PlainButton::wrappedLines(int width) const
{
    const QString shown = text();
    if (!m_wordWrap) {
        // Unwrapped, the result is always exactly one line, even for empty text.
        return {QFontMetrics(m_style.font).elidedText(shown, Qt::ElideRight, textWidth(width))};
    }
    QTextLayout layout(shown, m_style.font);
    QTextOption option;
    // Breaks at spaces where it can, but also inside a word longer than the line, so no line runs
    // past textWidth.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth(width));
        // Trimmed so the space at a break does not end up at the start or end of a drawn line.
        lines.append(shown.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QStringList PlainButton::visibleLines() const
{
    // Empty text yields no lines here, whereas wrappedLines would yield one empty line when not
    // wrapping.
    return text().isEmpty() ? QStringList() : wrappedLines(width());
}

int PlainButton::heightForWidth(int width) const
{
    // At least one line, so empty text still keeps the height of one line of the font.
    const int lines = std::max(1, int(wrappedLines(width).size()));
    const int textHeight = lines * QFontMetrics(m_style.font).lineSpacing();
    // Never shorter than sizeHint, so an icon or trailing text taller than the wrapped lines still
    // fits.
    return std::max(sizeHint().height(),
                    textHeight + m_style.padding.top() + m_style.padding.bottom());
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
        // The +1 leaves one pixel beyond the rounded-up advance of the text.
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
    if (m_wordWrap) {
        // Any width that leaves a few characters for the text: the rest wraps.
        const QSize hint = sizeHint();
        // Everything but the text, plus room for eight average characters: a hint 200 wide with
        // 150 left for text gives 50 plus eight character widths.
        return QSize(hint.width() - textWidth(hint.width()) +
                         QFontMetrics(m_style.font).averageCharWidth() * 8,
                     hint.height());
    }
    return sizeHint();
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // The opacity set here also applies to the background, icon and both texts drawn below.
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
        // Centres the icon vertically; an even size is nudged down a pixel, so a 14-pixel icon
        // with the centre at y 10 is drawn from y 4.
        painter.drawPixmap(QPoint(x, content.center().y() - size / 2 + (size % 2 == 0 ? 1 : 0)),
                           icon);
        // The spacing after the icon is only added when text follows it.
        x += size + (text().isEmpty() ? 0 : m_style.spacing);
    }

    const int trailing = trailingWidth();
    if (!m_trailingText.isEmpty()) {
        // The trailing opacity multiplies the current one, so a disabled or pressed button fades
        // it further; the old opacity is restored for the main text.
        const qreal opacity = painter.opacity();
        painter.setOpacity(opacity * m_trailingOpacity);
        painter.setFont(m_trailingFont);
        painter.setPen(colour);
        // The main text cannot run into this area because textWidth already subtracts the trailing
        // width and spacing.
        painter.drawText(
            QRect(content.right() - trailing + 1, content.top(), trailing, content.height()),
            Qt::AlignVCenter | Qt::AlignRight, m_trailingText);
        painter.setOpacity(opacity);
    }

    if (!text().isEmpty()) {
        painter.setFont(m_style.font);
        painter.setPen(colour);
        const QStringList lines = wrappedLines(width());
        const int lineSpacing = QFontMetrics(m_style.font).lineSpacing();
        const int textHeight = int(lines.size()) * lineSpacing;
        // Several lines are centred as a block within the content height, or start at the top when
        // they overflow it.
        int y = content.top() + std::max(0, (content.height() - textHeight) / 2);
        if (lines.size() == 1) {
            // A single line instead takes the whole content height and relies on AlignVCenter to
            // centre it.
            y = content.top();
        }
        const int lineHeight = lines.size() == 1 ? content.height() : lineSpacing;
        for (const QString& line : lines) {
            painter.drawText(QRect(x, y, textWidth(width()), lineHeight),
                             Qt::AlignVCenter | Qt::AlignLeft, line);
            y += lineSpacing;
        }
    }

    if (hasFocus()) {
        // On the teal button a teal ring would not show.
        const bool onTeal = m_style.background == StudioTheme::studioTeal();
        // The ring's corner radius is at least 4, even for buttons with square corners.
        paintFocusRing(painter, QRectF(rect()), std::max<qreal>(m_style.cornerRadius, 4),
                       onTeal ? QColor(Qt::white) : StudioTheme::studioTeal());
    }
}

void PlainButton::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Return or Enter clicks; with any modifier the key goes to QAbstractButton's own
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled() &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace vellumtide
