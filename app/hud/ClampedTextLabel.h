#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace vellumtide {

// A text wrapped to its width on at most `maxLines` lines (fewer when the height it is given
// holds fewer), the last shown line ending in an ellipsis when text is left over. Long words
// such as links break anywhere.
class ClampedTextLabel final : public QWidget
{
    Q_OBJECT

public:
    ClampedTextLabel(const QString& text, const QFont& font, const QColor& colour, int maxLines,
                     QWidget* parent = nullptr);

    QString text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    // The lines as drawn at the current size.
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width, int lineBudget) const;
    int lineHeight() const;

    QString m_text;
    QColor m_colour;
    int m_maxLines;
};

} // namespace vellumtide
