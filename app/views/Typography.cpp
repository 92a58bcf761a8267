#include "views/Typography.h"

#include <QFontDatabase>

namespace vellumtide {

QFont uiFont(int pixelSize, QFont::Weight weight, FontDesign design)
{
    QFont font = QFontDatabase::systemFont(
        design == FontDesign::monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace vellumtide
