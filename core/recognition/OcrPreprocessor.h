#pragma once

#include <QImage>
#include <QRect>

#include <vector>

namespace vellumtide {

// Prepares a screenshot or photo for Tesseract, whose own binarisation uses one cut-off for
// the whole page and so loses any region whose background falls on the same side of it as
// its text (light text on a dark bubble, rows dimmed behind a dialog, text on a gradient).
//
// Works region by region: text regions are found as connected areas of strong local contrast
// (thin strokes of either polarity; edges between large areas do not count); each region's
// polarity comes from its own surroundings, its grey comes from the colour channel in which
// its text stands out most, and its text is stretched to black on white against the local
// background. Everything outside text regions becomes white. A slightly rotated photo is
// straightened first, and a page whose text is too small for the engine is enlarged.
//
// Text of clock size is found at an eighth of the size. Frames drawn around text (outlined
// buttons, pills), pictograms standing beside text on its row (checkboxes, icons) and icons
// drawn right against it (a battery beside its percentage, signal bars, emoji, a map pin in
// colour before a name) are taken off the page, so that the engine neither takes the text for part
// of a box nor reads icons as letters. A camera's photo is read at half size, warped upright when
// it shows a page or screen at an angle, and smoothed and stretched when it was taken in dim light;
// small screen text is enlarged up to a bound.
//
// Pure computation, safe on any thread; no state is kept between calls.
class OcrPreprocessor final
{
public:
    struct Page
    {
        // 8-bit grey (QImage::Format_Grayscale8), dark text on white, of the picture's size
        // times a scale factor: above 1 for small text, a half for a camera's photo (more
        // than 6 megapixels; the size of the warped page, no larger, when it was taken at an
        // angle); null for a null picture.
        QImage image;
        // The text lines found on it (pieces of a line apart by more than a word space are
        // lines of their own), in the page's coordinates, top to bottom.
        std::vector<QRect> lines;
    };

    static Page prepare(const QImage& picture);
};

} // namespace vellumtide
