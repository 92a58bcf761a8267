#pragma once

#include <QFont>

namespace vellumtide {

// Fonts at fixed pixel sizes, so that the drawn layouts hold whatever the desktop's DPI.
// The desktop's general font, or its fixed-width font for monospaced texts.
enum class FontDesign
{
    standard,
    monospaced
};

QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal,
             FontDesign design = FontDesign::standard);

} // namespace vellumtide
