#pragma once

#include <QImage>
#include <QPolygonF>
#include <QRect>

#include <optional>

namespace vellumtide {

// A page or screen photographed at an angle: finds its outline (a light four-sided area that
// stands clear of the photo's edges against a darker surround) and warps it back to a
// rectangle, so that its rows run level and its edges become straight lines along the axes.
//
// Pure computation, safe on any thread.
class PagePerspective final
{
public:
    struct Rectified
    {
        // The photo warped so that the page is upright and rectangular, with a margin of the
        // page's plane around it (a screen's dark title bar lies outside its light area).
        QImage image;
        // Where the page's light area lies in `image`.
        QRect page;
    };

    // The corners of the page, clockwise from the top left, in the photo's coordinates; none
    // when no page stands out as a convex quadrilateral.
    static std::optional<QPolygonF> findPage(const QImage& photo);

    static Rectified rectify(const QImage& photo, const QPolygonF& corners);
};

} // namespace vellumtide
