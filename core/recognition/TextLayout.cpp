#include "recognition/TextLayout.h"

#include <algorithm>
#include <optional>

namespace vellumtide {

namespace {

// The narrowest gutter between columns, in pixels and in line heights: wider than a word
// space, which the line finder already bridges.
constexpr int kMinGutter = 24;
constexpr double kMinGutterLines = 0.8;
// Lines apart by less than this share of a line height belong to one band (a tile's name and
// state); further apart, to two.
constexpr double kBandGapLines = 0.5;
// Two lines share a row when their tops or their bottoms lie within this share of a line
// height; the sides of a gutter share their rows when this share of the lines of the side
// with fewer lines do.
constexpr double kRowTolerance = 0.25;
constexpr double kAlignedShare = 0.75;
// Gaps between the rows of a grid are of two kinds when the widest is this many times the
// narrowest.
constexpr double kCellGapRatio = 2.0;
constexpr std::size_t kMaxCellLines = 3;
// Each side of a gutter has lines over at least this share of the height of all.
constexpr double kMinSideSpan = 0.5;
// Marks lower than this share of a line (dots, dashes) neither make nor break a gutter.
constexpr double kMinLineShare = 0.5;
// Consecutive blocks are joined when the second begins within this many line heights of the
// end of the first.
constexpr double kJoinGapLines = 1.6;

using Lines = std::vector<QRect>;

int medianHeight(const Lines& lines)
{
    return std::max(1, TextLayout::medianHeight(lines));
}

QRect boundingBox(const Lines& lines)
{
    QRect box;
    for (const QRect& line : lines)
        box = box.united(line);
    return box;
}

// The middle of the widest clear vertical gap between the lines, if one is wide enough and
// has lines on either side over most of the height (a status bar's icons at the end of its
// row make no column).
std::optional<int> gutter(const Lines& lines)
{
    const int height = medianHeight(lines);
    Lines solid;
    for (const QRect& line : lines) {
        if (line.height() >= kMinLineShare * height)
            solid.push_back(line);
    }
    if (solid.size() < 2)
        return std::nullopt;
    std::sort(solid.begin(), solid.end(),
              [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    const QRect all = boundingBox(solid);
    const int wanted = std::max(kMinGutter, static_cast<int>(kMinGutterLines * height));
    auto spansHeight = [&all](Lines::const_iterator begin, Lines::const_iterator end) {
        int top = all.bottom();
        int bottom = all.top();
        for (auto line = begin; line != end; ++line) {
            top = std::min(top, line->top());
            bottom = std::max(bottom, line->bottom());
        }
        return bottom - top >= kMinSideSpan * all.height();
    };
    int reach = solid.front().right() + 1;
    int widest = 0;
    std::optional<int> middle;
    for (auto line = solid.cbegin(); line != solid.cend(); ++line) {
        const int gap = line->left() - reach;
        if (gap >= wanted && gap > widest && spansHeight(solid.cbegin(), line) &&
            spansHeight(line, solid.cend())) {
            widest = gap;
            middle = reach + gap / 2;
        }
        reach = std::max(reach, line->right() + 1);
    }
    return middle;
}

bool shareRow(const QRect& a, const QRect& b)
{
    const double tolerance = kRowTolerance * std::max(a.height(), b.height());
    return std::abs(a.top() - b.top()) <= tolerance ||
           std::abs(a.bottom() - b.bottom()) <= tolerance;
}

bool aligned(const Lines& left, const Lines& right)
{
    const Lines& fewer = left.size() <= right.size() ? left : right;
    const Lines& more = left.size() <= right.size() ? right : left;
    const auto matched = std::count_if(fewer.begin(), fewer.end(), [&more](const QRect& a) {
        return std::any_of(more.begin(), more.end(),
                           [&a](const QRect& b) { return shareRow(a, b); });
    });
    return static_cast<double>(matched) >= kAlignedShare * static_cast<double>(fewer.size());
}

// Runs of lines apart by less than a band gap, top to bottom.
std::vector<Lines> bands(Lines lines)
{
    std::sort(lines.begin(), lines.end(),
              [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    const double gap = kBandGapLines * medianHeight(lines);
    std::vector<Lines> result;
    int reach = 0;
    for (const QRect& line : lines) {
        if (result.empty() || line.top() - reach >= gap) {
            result.emplace_back();
            reach = line.bottom() + 1;
        }
        result.back().push_back(line);
        reach = std::max(reach, line.bottom() + 1);
    }
    return result;
}

// The lines, other than marks (dots, dashes, the bars of an equals sign), overlap in height:
// they form one row.
bool singleRow(const Lines& lines)
{
    const int height = medianHeight(lines);
    Lines solid;
    for (const QRect& line : lines) {
        if (line.height() >= kMinLineShare * height)
            solid.push_back(line);
    }
    if (solid.empty())
        return true;
    const auto highest =
        std::min_element(solid.begin(), solid.end(),
                         [](const QRect& a, const QRect& b) { return a.bottom() < b.bottom(); });
    return std::all_of(solid.begin(), solid.end(), [&highest](const QRect& line) {
        return 2 * (highest->bottom() - line.top()) >= std::min(highest->height(), line.height());
    });
}

void order(const Lines& lines, std::vector<Lines>& out);

// Rows of a grid grouped into rows of cells: where the gaps between rows are of two kinds
// (a tile's name and state close together, tiles further apart), rows apart by the smaller
// kind belong to one row of cells. Evenly spaced rows (a table) stay rows of their own.
std::vector<std::vector<Lines>> cells(const std::vector<Lines>& rows)
{
    std::vector<int> gaps;
    for (std::size_t i = 1; i < rows.size(); ++i)
        gaps.push_back(boundingBox(rows[i]).top() - boundingBox(rows[i - 1]).bottom());
    const auto [smallest, largest] = std::minmax_element(gaps.begin(), gaps.end());
    const bool twoKinds = *largest > kCellGapRatio * std::max(1, *smallest);
    std::vector<std::vector<Lines>> groups{{rows.front()}};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (twoKinds && gaps[i - 1] * 2 <= *smallest * 3)
            groups.back().push_back(rows[i]);
        else
            groups.push_back({rows[i]});
    }
    // A tile holds a few lines; a longer run of close rows is a table with a wider gap
    // somewhere (a receipt's total), read row by row.
    const bool tiles = std::all_of(groups.begin(), groups.end(),
                                   [](const auto& group) { return group.size() <= kMaxCellLines; });
    if (tiles)
        return groups;
    std::vector<std::vector<Lines>> separate;
    for (const Lines& row : rows)
        separate.push_back({row});
    return separate;
}

void split(const Lines& lines, int at, Lines& left, Lines& right)
{
    for (const QRect& line : lines)
        (line.center().x() < at ? left : right).push_back(line);
}

void order(const Lines& lines, std::vector<Lines>& out)
{
    if (lines.size() <= 1) {
        if (!lines.empty())
            out.push_back(lines);
        return;
    }
    if (const std::optional<int> at = gutter(lines)) {
        Lines left;
        Lines right;
        split(lines, *at, left, right);
        if (!aligned(left, right)) {
            order(left, out);
            order(right, out);
            return;
        }
        const std::vector<Lines> rows = bands(lines);
        if (rows.size() > 1) {
            for (const std::vector<Lines>& group : cells(rows)) {
                if (group.size() == 1) {
                    order(group.front(), out);
                    continue;
                }
                // Cells of several lines each (tiles): each cell whole, left to right.
                Lines all;
                for (const Lines& band : group)
                    all.insert(all.end(), band.begin(), band.end());
                const std::optional<int> middle = gutter(all);
                if (!middle) {
                    out.push_back(all);
                    continue;
                }
                Lines first;
                Lines second;
                split(all, *middle, first, second);
                order(first, out);
                order(second, out);
            }
        } else if (singleRow(lines)) {
            out.push_back(lines);
        } else {
            order(left, out);
            order(right, out);
        }
        return;
    }
    const std::vector<Lines> all = bands(lines);
    if (all.size() == 1) {
        out.push_back(lines);
        return;
    }
    std::size_t first = 0;
    while (first < all.size()) {
        Lines run = all[first];
        std::size_t end = first + 1;
        while (end < all.size()) {
            Lines wider = run;
            wider.insert(wider.end(), all[end].begin(), all[end].end());
            if (!gutter(wider))
                break;
            run = std::move(wider);
            ++end;
        }
        order(run, out);
        first = end;
    }
}

} // namespace

std::vector<QRect> TextLayout::blocks(const std::vector<QRect>& lines)
{
    std::vector<Lines> ordered;
    order(lines, ordered);
    std::vector<QRect> boxes;
    std::vector<int> heights;
    for (const Lines& block : ordered) {
        boxes.push_back(boundingBox(block));
        heights.push_back(medianHeight(block));
    }
    // Join a block with the next when it continues below it and the joined box meets no other.
    std::vector<QRect> joined;
    std::vector<int> joinedHeights;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!joined.empty()) {
            const QRect& last = joined.back();
            const QRect& next = boxes[i];
            const int height = std::max(joinedHeights.back(), heights[i]);
            const int overlap =
                std::min(last.right(), next.right()) - std::max(last.left(), next.left());
            const QRect both = last.united(next);
            const bool alike = 2 * std::min(joinedHeights.back(), heights[i]) >
                               std::max(joinedHeights.back(), heights[i]);
            const bool continues = alike && next.top() > last.bottom() &&
                                   next.top() - last.bottom() <= kJoinGapLines * height &&
                                   2 * overlap >= std::min(last.width(), next.width());
            const bool clear = std::none_of(boxes.begin(), boxes.end(), [&](const QRect& other) {
                return &other != &next && !last.contains(other) && both.intersects(other);
            });
            if (continues && clear) {
                joined.back() = both;
                joinedHeights.back() = height;
                continue;
            }
        }
        joined.push_back(boxes[i]);
        joinedHeights.push_back(heights[i]);
    }
    return joined;
}

int TextLayout::medianHeight(const std::vector<QRect>& lines)
{
    if (lines.empty())
        return 0;
    std::vector<int> heights;
    heights.reserve(lines.size());
    for (const QRect& line : lines)
        heights.push_back(line.height());
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle;
}

std::vector<QRect> TextLayout::withMargins(const std::vector<QRect>& blocks, const QRect& page,
                                           int margin)
{
    std::vector<QRect> areas;
    areas.reserve(blocks.size());
    for (const QRect& block : blocks) {
        QRect area = block.adjusted(-margin, -margin, margin, margin).intersected(page);
        for (const QRect& other : blocks) {
            if (&other == &block || !area.intersects(other) || block.intersects(other))
                continue;
            // Give way on the side where the two are furthest apart.
            const int above = block.top() - other.bottom();
            const int below = other.top() - block.bottom();
            const int left = block.left() - other.right();
            const int right = other.left() - block.right();
            const int widest = std::max({above, below, left, right});
            if (widest == above)
                area.setTop(std::max(area.top(), other.bottom() + (above + 1) / 2));
            else if (widest == below)
                area.setBottom(std::min(area.bottom(), block.bottom() + below / 2));
            else if (widest == left)
                area.setLeft(std::max(area.left(), other.right() + (left + 1) / 2));
            else
                area.setRight(std::min(area.right(), block.right() + right / 2));
        }
        areas.push_back(area);
    }
    return areas;
}

} // namespace vellumtide
