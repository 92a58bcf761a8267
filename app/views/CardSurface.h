#pragma once

class QWidget;

namespace vellumtide {

// Paints the whole widget as a card of the current appearance: the card colour in a
// rounded rectangle, outlined by a one-pixel hairline. Call from the widget's paintEvent.
void paintCardSurface(QWidget& widget, double cornerRadius);

} // namespace vellumtide
