#include "views/TextStyle.h"

#include <QLabel>
#include <QPalette>

namespace vellumtide {

void applyTextColour(QWidget* widget, TextColour colour)
{
    if (colour.isPrimary) {
        widget->setForegroundRole(QPalette::WindowText);
    } else if (!colour.colour.isValid()) {
        // Labels draw with their foreground role, so this stays right when the palette
        // switches between light and dark.
        widget->setForegroundRole(QPalette::PlaceholderText);
    } else {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, colour.colour);
        widget->setPalette(palette);
        widget->setForegroundRole(QPalette::WindowText);
    }
}

QLabel* makeLabel(const QString& text, const QFont& font, TextColour colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    applyTextColour(label, colour);
    return label;
}

} // namespace vellumtide
