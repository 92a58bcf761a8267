/*
 * Wraps the text with QTextLayout into at most a given number of lines and puts everything left
 * over, elided, on the last of them. visibleLines takes the budget from both maxLines and how many
 * lines the current height holds, heightForWidth reports the wrapped line count times the line
 * spacing, and paintEvent draws each visible line in its own row.
 */
#include "hud/ClampedTextLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

namespace vellumtide {

ClampedTextLabel::ClampedTextLabel(const QString& text, const QFont& font, const QColor& colour,
                                   int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_colour(colour)
    , m_maxLines(std::max(1, maxLines))
{
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets layouts ask heightForWidth for the height needed at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ClampedTextLabel::lineHeight() const
{
    return QFontMetrics(font()).lineSpacing();
}

QStringList ClampedTextLabel::linesFor(int width, int lineBudget) const
{
    QStringList lines;
    // A width of zero or less, or no text, gives no lines.
    if (width <= 0 || m_text.isEmpty()) {
        return lines;
    }
    // Line breaks in the text count as blanks: the label is a summary, not a document.
    QString flat = m_text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font());
    QTextOption option;
    // Words too long for the width are broken anywhere instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    int end = 0;
    for (int i = 0; i < lineBudget; ++i) {
        QTextLine line = layout.createLine();
        // A line is invalid once the text has run out before the budget.
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        lines.append(flat.mid(line.textStart(), line.textLength()));
        lastStart = line.textStart();
        end = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (end < flat.size() && !lines.isEmpty()) {
        // Text left over: the last line takes all of it, elided to the width.
        lines.last() =
            QFontMetrics(font()).elidedText(flat.mid(lastStart).trimmed(), Qt::ElideRight, width);
    }
    // Trimming drops the blanks a wrap leaves at the start or end of a line.
    for (QString& line : lines) {
        line = line.trimmed();
    }
    return lines;
}

QStringList ClampedTextLabel::visibleLines() const
{
    // A height of 40 with a spacing of 17 holds 2 lines; both maxima keep the result at least 1
    // and avoid dividing by zero.
    const int fitting = std::max(1, height() / std::max(1, lineHeight()));
    return linesFor(width(), std::min(m_maxLines, fitting));
}

QSize ClampedTextLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(m_text) + 1;
    return QSize(natural, lineHeight() * m_maxLines);
}

QSize ClampedTextLabel::minimumSizeHint() const
{
    return QSize(0, lineHeight());
}

int ClampedTextLabel::heightForWidth(int width) const
{
    const auto lines = linesFor(width, m_maxLines);
    // At least one line high, even when the text is empty or the width is zero.
    return lineHeight() * std::max(1, int(lines.size()));
}

void ClampedTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_colour);
    const int step = lineHeight();
    int y = 0;
    for (const QString& line : visibleLines()) {
        // Each line is vertically centred in a row one line spacing high.
        painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

} // namespace vellumtide
