#include "recognition/PagePerspective.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellumtide {

namespace {

// The page is looked for in cells of this many pixels a side: text averages into the paper
// there, and the search costs little.
constexpr int kCell = 8;
constexpr int kMinCells = 16;
// A page covers at least this share of the photo.
constexpr double kMinPageShare = 0.15;
// The page's cells fill its quadrilateral to within this share either way; a blob of another
// shape (a lamp, a window, two sheets) does not.
constexpr double kMaxShapeMismatch = 0.08;
// Corners closer than this many cells to those of an upright rectangle need no warping.
constexpr double kMinCornerShift = 1.5;
// Outline cells further than this many cells from a fitted side do not belong to it.
constexpr double kMaxOutlineOffset = 1.5;
constexpr double kMinOutlineOnSides = 0.8;
// Around the page, this share of its size in its own plane is kept.
constexpr double kMargin = 0.1;

struct Cells
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey; // mean of each cell's brightest channel

    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
};

Cells cellsOf(const QImage& photo)
{
    Cells cells;
    cells.width = photo.width() / kCell;
    cells.height = photo.height() / kCell;
    cells.grey.resize(static_cast<std::size_t>(cells.width) *
                      static_cast<std::size_t>(cells.height));
    std::vector<int> sums(static_cast<std::size_t>(cells.width));
    for (int cy = 0; cy < cells.height; ++cy) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = cy * kCell; y < (cy + 1) * kCell; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(photo.constScanLine(y));
            for (int x = 0; x < cells.width * kCell; ++x) {
                sums[static_cast<std::size_t>(x / kCell)] +=
                    std::max({qRed(line[x]), qGreen(line[x]), qBlue(line[x])});
            }
        }
        for (int cx = 0; cx < cells.width; ++cx) {
            cells.grey[cells.index(cx, cy)] =
                static_cast<std::uint8_t>(sums[static_cast<std::size_t>(cx)] / (kCell * kCell));
        }
    }
    return cells;
}

// The level that best splits the cells into dark and light (Otsu's: the largest variance
// between the two classes).
int splittingLevel(const std::vector<std::uint8_t>& values)
{
    std::array<double, 256> histogram{};
    for (const std::uint8_t value : values)
        histogram[value] += 1.0;
    const auto total = static_cast<double>(values.size());
    double sumAll = 0.0;
    for (int level = 0; level < 256; ++level)
        sumAll += level * histogram[static_cast<std::size_t>(level)];
    double weightBelow = 0.0;
    double sumBelow = 0.0;
    double best = -1.0;
    int split = 128;
    for (int level = 0; level < 256; ++level) {
        weightBelow += histogram[static_cast<std::size_t>(level)];
        sumBelow += level * histogram[static_cast<std::size_t>(level)];
        const double weightAbove = total - weightBelow;
        if (weightBelow == 0.0 || weightAbove == 0.0)
            continue;
        const double meanBelow = sumBelow / weightBelow;
        const double meanAbove = (sumAll - sumBelow) / weightAbove;
        const double between =
            weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            split = level;
        }
    }
    return split;
}

struct Component
{
    std::size_t count = 0;
    bool touchesEdge = false;
    // Its cells that border the surround.
    std::vector<QPoint> outline;
    // The cells furthest along each diagonal: the corners of a quadrilateral.
    QPoint topLeft;
    QPoint topRight;
    QPoint bottomRight;
    QPoint bottomLeft;
};

// The largest group of cells that are light or enclosed by light ones (the page's text and
// pictures are holes in it), found by flooding the dark surround from the photo's edges.
Component largestLightArea(const Cells& cells)
{
    const int split = splittingLevel(cells.grey);
    enum : std::uint8_t
    {
        kUnseen,
        kSurround,
        kTaken
    };
    std::vector<std::uint8_t> state(cells.grey.size(), kUnseen);
    std::vector<QPoint> queue;
    auto flood = [&](int x, int y, std::uint8_t mark, auto&& accept, auto&& visit) {
        queue.clear();
        queue.emplace_back(x, y);
        state[cells.index(x, y)] = mark;
        while (!queue.empty()) {
            const QPoint at = queue.back();
            queue.pop_back();
            visit(at);
            const std::array<QPoint, 4> next{QPoint(at.x() - 1, at.y()), QPoint(at.x() + 1, at.y()),
                                             QPoint(at.x(), at.y() - 1),
                                             QPoint(at.x(), at.y() + 1)};
            for (const QPoint& n : next) {
                if (n.x() < 0 || n.y() < 0 || n.x() >= cells.width || n.y() >= cells.height)
                    continue;
                const std::size_t i = cells.index(n.x(), n.y());
                if (state[i] == kUnseen && accept(i)) {
                    state[i] = mark;
                    queue.push_back(n);
                }
            }
        }
    };
    auto dark = [&](std::size_t i) { return cells.grey[i] <= split; };
    auto nothing = [](const QPoint&) {};
    for (int y = 0; y < cells.height; ++y) {
        for (int x = 0; x < cells.width; ++x) {
            const bool edge = x == 0 || y == 0 || x == cells.width - 1 || y == cells.height - 1;
            if (edge && state[cells.index(x, y)] == kUnseen && dark(cells.index(x, y)))
                flood(x, y, kSurround, dark, nothing);
        }
    }

    auto bordersSurround = [&](const QPoint& at) {
        const std::array<QPoint, 4> next{QPoint(at.x() - 1, at.y()), QPoint(at.x() + 1, at.y()),
                                         QPoint(at.x(), at.y() - 1), QPoint(at.x(), at.y() + 1)};
        return std::any_of(next.begin(), next.end(), [&](const QPoint& n) {
            return n.x() >= 0 && n.y() >= 0 && n.x() < cells.width && n.y() < cells.height &&
                   state[cells.index(n.x(), n.y())] == kSurround;
        });
    };
    Component best;
    auto any = [](std::size_t) { return true; };
    for (int y = 0; y < cells.height; ++y) {
        for (int x = 0; x < cells.width; ++x) {
            if (state[cells.index(x, y)] != kUnseen)
                continue;
            Component area;
            area.topLeft = area.topRight = area.bottomRight = area.bottomLeft = QPoint(x, y);
            flood(x, y, kTaken, any, [&](const QPoint& at) {
                ++area.count;
                if (bordersSurround(at))
                    area.outline.push_back(at);
                area.touchesEdge = area.touchesEdge || at.x() == 0 || at.y() == 0 ||
                                   at.x() == cells.width - 1 || at.y() == cells.height - 1;
                if (at.x() + at.y() < area.topLeft.x() + area.topLeft.y())
                    area.topLeft = at;
                if (at.x() + at.y() > area.bottomRight.x() + area.bottomRight.y())
                    area.bottomRight = at;
                if (at.x() - at.y() > area.topRight.x() - area.topRight.y())
                    area.topRight = at;
                if (at.y() - at.x() > area.bottomLeft.y() - area.bottomLeft.x())
                    area.bottomLeft = at;
            });
            if (area.count > best.count)
                best = area;
        }
    }
    return best;
}

// Twice the signed area of a polygon (positive when clockwise on the screen).
double twiceArea(const QPolygonF& polygon)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon.at(i);
        const QPointF& b = polygon.at((i + 1) % polygon.size());
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return sum;
}

bool convex(const QPolygonF& polygon)
{
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon.at(i);
        const QPointF& b = polygon.at((i + 1) % polygon.size());
        const QPointF& c = polygon.at((i + 2) % polygon.size());
        const double turn = (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
        if (turn <= 0.0)
            return false;
    }
    return true;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// A straight line through a point, along a unit direction.
struct Line
{
    QPointF point;
    QPointF direction;

    double distanceTo(const QPointF& p) const
    {
        const QPointF d = p - point;
        return std::abs(d.x() * direction.y() - d.y() * direction.x());
    }
};

Line through(const QPointF& a, const QPointF& b)
{
    const double length = std::max(1e-9, distance(a, b));
    return {a, (b - a) / length};
}

// The line that lies closest to the points (least squares across it).
std::optional<Line> fitted(const std::vector<QPointF>& points)
{
    if (points.size() < 2)
        return std::nullopt;
    QPointF mean;
    for (const QPointF& p : points)
        mean += p;
    mean /= static_cast<double>(points.size());
    double xx = 0.0;
    double xy = 0.0;
    double yy = 0.0;
    for (const QPointF& p : points) {
        const QPointF d = p - mean;
        xx += d.x() * d.x();
        xy += d.x() * d.y();
        yy += d.y() * d.y();
    }
    const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
    return Line{mean, QPointF(std::cos(angle), std::sin(angle))};
}

std::optional<QPointF> crossing(const Line& a, const Line& b)
{
    const double denominator =
        a.direction.x() * b.direction.y() - a.direction.y() * b.direction.x();
    if (std::abs(denominator) < 1e-6)
        return std::nullopt;
    const QPointF d = b.point - a.point;
    const double t = (d.x() * b.direction.y() - d.y() * b.direction.x()) / denominator;
    return a.point + t * a.direction;
}

// The page's sides fitted to its outline: each outline cell goes to the nearest side of the
// rough quadrilateral, and cells off the fitted line (a corner cut by a shadow, a hand) are
// left out of a second fit. The corners are where the sides cross.
std::optional<QPolygonF> fittedSides(const QPolygonF& rough, const std::vector<QPoint>& outline)
{
    std::array<Line, 4> sides;
    for (qsizetype i = 0; i < 4; ++i)
        sides[static_cast<std::size_t>(i)] = through(rough.at(i), rough.at((i + 1) % 4));
    std::size_t onSides = 0;
    for (int pass = 0; pass < 2; ++pass) {
        onSides = 0;
        std::array<std::vector<QPointF>, 4> near;
        for (const QPoint& cell : outline) {
            const QPointF centre(cell.x() + 0.5, cell.y() + 0.5);
            std::size_t nearest = 0;
            for (std::size_t i = 1; i < sides.size(); ++i) {
                if (sides[i].distanceTo(centre) < sides[nearest].distanceTo(centre))
                    nearest = i;
            }
            const bool onSide = sides[nearest].distanceTo(centre) <= kMaxOutlineOffset;
            onSides += onSide ? 1 : 0;
            if (pass == 0 || onSide)
                near[nearest].push_back(centre);
        }
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const std::optional<Line> line = fitted(near[i]);
            if (!line)
                return std::nullopt;
            sides[i] = *line;
        }
    }
    // Most of the outline lies on the four sides, or the shape is no quadrilateral.
    if (static_cast<double>(onSides) < kMinOutlineOnSides * static_cast<double>(outline.size()))
        return std::nullopt;
    QPolygonF corners;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const std::optional<QPointF> corner = crossing(sides[(i + 3) % 4], sides[i]);
        if (!corner)
            return std::nullopt;
        corners.append(*corner);
    }
    return corners;
}

} // namespace

std::optional<QPolygonF> PagePerspective::findPage(const QImage& photo)
{
    if (photo.width() < kMinCells * kCell || photo.height() < kMinCells * kCell)
        return std::nullopt;
    const QImage rgb = photo.convertToFormat(QImage::Format_RGB32);
    const Cells cells = cellsOf(rgb);
    const Component page = largestLightArea(cells);
    const auto allCells = static_cast<double>(cells.grey.size());
    if (page.touchesEdge || static_cast<double>(page.count) < kMinPageShare * allCells)
        return std::nullopt;

    // In cells: the corner cells' outer corners.
    const QPolygonF rough{QPointF(page.topLeft.x(), page.topLeft.y()),
                          QPointF(page.topRight.x() + 1, page.topRight.y()),
                          QPointF(page.bottomRight.x() + 1, page.bottomRight.y() + 1),
                          QPointF(page.bottomLeft.x(), page.bottomLeft.y() + 1)};
    const std::optional<QPolygonF> sides = fittedSides(rough, page.outline);
    if (!sides || !convex(*sides))
        return std::nullopt;
    const QPolygonF& quad = *sides;
    const double area = twiceArea(quad) / 2.0;
    if (std::abs(static_cast<double>(page.count) - area) > kMaxShapeMismatch * area)
        return std::nullopt;
    const QRectF bounds = quad.boundingRect();
    const std::array<QPointF, 4> upright{bounds.topLeft(), bounds.topRight(), bounds.bottomRight(),
                                         bounds.bottomLeft()};
    double shift = 0.0;
    for (std::size_t i = 0; i < upright.size(); ++i)
        shift = std::max(shift, distance(quad.at(static_cast<qsizetype>(i)), upright[i]));
    if (shift < kMinCornerShift)
        return std::nullopt;

    QPolygonF corners;
    for (const QPointF& corner : quad)
        corners.append(corner * kCell);
    return corners;
}

PagePerspective::Rectified PagePerspective::rectify(const QImage& photo, const QPolygonF& corners)
{
    const double width =
        std::max(distance(corners.at(0), corners.at(1)), distance(corners.at(3), corners.at(2)));
    const double height =
        std::max(distance(corners.at(0), corners.at(3)), distance(corners.at(1), corners.at(2)));
    // No larger than the photo: the page is read at the photo's own scale.
    const double fit =
        std::min(1.0, std::sqrt(static_cast<double>(photo.width()) * photo.height() /
                                ((1.0 + 2.0 * kMargin) * width * (1.0 + 2.0 * kMargin) * height)));
    const QRectF page(kMargin * width * fit, kMargin * height * fit, width * fit, height * fit);
    const QPolygonF target{page.topLeft(), page.topRight(), page.bottomRight(), page.bottomLeft()};
    QTransform warp;
    if (!QTransform::quadToQuad(corners, target, warp))
        return {photo, photo.rect()};

    Rectified result;
    result.image = QImage(static_cast<int>(std::lround((1.0 + 2.0 * kMargin) * width * fit)),
                          static_cast<int>(std::lround((1.0 + 2.0 * kMargin) * height * fit)),
                          QImage::Format_RGB32);
    result.image.fill(photo.pixel(0, 0));
    QPainter painter(&result.image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(warp);
    painter.drawImage(0, 0, photo);
    painter.end();
    result.page = page.toAlignedRect().intersected(result.image.rect());
    return result;
}

} // namespace vellumtide
