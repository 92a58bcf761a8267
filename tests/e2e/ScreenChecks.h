#pragma once

// What the end-to-end scenarios read off the screen: colours sampled in screenshots and the
// arrival card's place.

#include "support/DesktopProbe.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace vellumtide::test {

// The card's width and its distance from the right and bottom of the work area.
constexpr int cardWidth = 344;
constexpr int cardMargin = 20;
// Arrival cards of items with and without an image file.
constexpr int cardHeightWithFile = 164;
constexpr int cardHeightWithoutFile = 108;
// The header bar: 8 of padding around its 20 high close button.
constexpr int cardHeaderHeight = 36;

// The screen without the space that panels reserve (_NET_WORKAREA), or the whole screen.
QRect workArea();

// Where a card of `height` belongs: the bottom-right corner of the work area.
QRect expectedCardRect(int height);

// Pixels of `image` inside `area` within `tolerance` per channel of `colour`.
int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance);

// The smallest rectangle holding every such pixel; nothing when there is none.
std::optional<QRect> boundsOf(const QImage& image, const QRect& area, const QColor& colour,
                              int tolerance);

// Whether the card's header bar is obsidianRail: sampled along a line inside it above its
// labels, away from the rounded corners.
bool headerIsRail(const QImage& screen, const QRect& card);

// The close button in the card's header.
QPoint cardCloseButton(const QRect& card);

// The program's popover, opened with a click on the tray icon unless it is already open.
std::optional<XWindow> openPopover(qint64 pid);
// Closes the open popover with a click on the tray icon; true once it has gone.
bool closePopover(qint64 pid);

// The badge's text colour appears inside its box in a screenshot of the screen.
bool badgeHasColour(const QImage& screen, const QRect& badge, const QColor& colour);

} // namespace vellumtide::test
