#pragma once

#include "views/Icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>

#include <optional>

namespace vellumtide {

// How a PlainButton looks: its label alone, or its label on a filled rounded rectangle.
struct PlainButtonStyle
{
    QFont font;
    // Empty: the dimmed (secondary) text colour of the surface it sits on.
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    qreal cornerRadius = 0;
    QMargins padding;
    int spacing = 4;
    // Icon size in logical pixels; 0 sizes it after the font.
    int iconPixelSize = 0;
};

// A button drawn only as an optional icon and a text, with no bezel, optionally on a filled
// rounded rectangle. Disabled buttons are drawn faded.
class PlainButton final : public QAbstractButton
{
    Q_OBJECT

public:
    PlainButton(const QString& text, std::optional<Symbol> symbol, PlainButtonStyle style,
                QWidget* parent = nullptr);

    void setSymbol(std::optional<Symbol> symbol);
    std::optional<Symbol> symbol() const { return m_symbol; }
    // A second text drawn at the right edge (the button's free width goes between them).
    void setTrailingText(const QString& text, const QFont& font, qreal opacity);
    void setButtonStyle(PlainButtonStyle style);
    const PlainButtonStyle& buttonStyle() const { return m_style; }

    // Wrapped, the text takes as many lines as it needs and the button grows to hold them
    // (its layout asks heightForWidth); otherwise it stays on one line, elided.
    void setWordWrap(bool wrap);
    bool wordWrap() const { return m_wordWrap; }
    // The text's lines as drawn at the current width.
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wordWrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter and Return press the button too, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int iconSize() const;
    int trailingWidth() const;
    // Width left for the text in a button `width` wide.
    int textWidth(int width) const;
    QStringList wrappedLines(int width) const;
    QColor foreground() const;
    void prepareSymbol() const;

    std::optional<Symbol> m_symbol;
    PlainButtonStyle m_style;
    QString m_trailingText;
    QFont m_trailingFont;
    qreal m_trailingOpacity = 1.0;
    bool m_wordWrap = false;
};

} // namespace vellumtide
