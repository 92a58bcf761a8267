#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace vellumtide {

// Colour of a label's text: one of the theme's fixed colours, or the primary or dimmed
// ("secondary") text colour of the appearance, which the surface below it supplies
// (StudioTheme::applyTextColours) and which follows the palette by itself.
struct TextColour
{
    static TextColour fixed(const QColor& colour) { return TextColour{colour}; }
    static TextColour secondary() { return TextColour{}; }
    static TextColour primary() { return TextColour{QColor(), true}; }

    QColor colour;
    bool isPrimary = false;
};

// A label in the given font and colour; owned by parent.
QLabel* makeLabel(const QString& text, const QFont& font, TextColour colour, QWidget* parent);
void applyTextColour(QWidget* widget, TextColour colour);

} // namespace vellumtide
