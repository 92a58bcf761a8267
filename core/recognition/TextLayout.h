#pragma once

#include <QRect>

#include <vector>

namespace vellumtide {

// Reading order of the text lines of a page, as blocks that are each read whole: a column
// top to bottom before the column beside it, a tile (a name over its state) before the tile
// beside it, while a table's row (a label and its value, an item and its price) stays one
// line read left to right.
//
// The page is cut recursively. A clear vertical gutter whose two sides do not share their
// rows separates columns; one whose sides share them separates cells, which are read by
// row: a row of single lines is one line, and a row of cells with several lines each (tiles)
// is read cell by cell. Otherwise the page is cut at the gaps between lines, and runs of
// such bands that share a gutter are taken together, so that a column is not cut wherever
// its lines and those of its neighbour happen to leave a gap at the same height.
class TextLayout final
{
public:
    TextLayout() = delete;

    // The blocks in reading order, each the bounding box of its lines; consecutive blocks that
    // continue one another (one below the other, overlapping in width, near) are joined.
    static std::vector<QRect> blocks(const std::vector<QRect>& lines);

    // Each block with up to `margin` pixels of page around it, as far as that stays clear of
    // the other blocks (halfway to each neighbour) and inside `page`: the engine finds lines
    // better with some white around them.
    // The median height of the lines; 0 for none.
    static int medianHeight(const std::vector<QRect>& lines);

    static std::vector<QRect> withMargins(const std::vector<QRect>& blocks, const QRect& page,
                                          int margin);
};

} // namespace vellumtide
