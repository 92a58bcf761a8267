/*
 * Reads geometry and pixels from the screen. The work area comes from xprop, and the cards'
 * expected places are derived from it. Pixels near a colour are counted or bounded inside a
 * clipped area. The popover is toggled by clicking the tray icon, after first checking whether it
 * is already in the wanted state.
 */
#include "ScreenChecks.h"

#include "app/shell/ShellTestKit.h"
#include "support/ColourMatch.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace vellumtide::test {

namespace {

// Solid text pixels of a badge; antialiased edges make up the rest.
constexpr int badgeMinimumPixels = 8;
// Per-channel slack for colours drawn flat, without antialiasing.
constexpr int exactTolerance = 6;

} // namespace

QRect workArea()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    // Output looks like "_NET_WORKAREA(CARDINAL) = 0, 0, 1920, 1050, ...". Only the first four
    // numbers are read.
    xprop.waitForFinished(20000);
    const QString line = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    static const QRegularExpression values(
        QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto match = values.match(line);
    // xprop missing, failing or printing no work area: the whole screen instead.
    if (!match.hasMatch())
        return screenGeometry();
    return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                 match.captured(4).toInt());
}

QRect expectedCardRect(int height)
{
    const QRect area = workArea();
    // For example, with a work area of 0,0 1920x1050 and height 108: x = 1920 - 20 - 344 = 1556
    // and y = 1050 - 20 - 108 = 922.
    return QRect(area.x() + area.width() - cardMargin - cardWidth,
                 area.y() + area.height() - cardMargin - height, cardWidth, height);
}

int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance)
{
    // Clipped to the image, so parts of the area off the screenshot count nothing.
    const QRect inside = area.intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (coloursNear(image.pixel(x, y), colour, tolerance))
                ++count;
        }
    }
    return count;
}

std::optional<QRect> boundsOf(const QImage& image, const QRect& area, const QColor& colour,
                              int tolerance)
{
    const QRect inside = area.intersected(image.rect());
    QRect bounds;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (coloursNear(image.pixel(x, y), colour, tolerance))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    if (bounds.isEmpty())
        return std::nullopt;
    return bounds;
}

bool headerIsRail(const QImage& screen, const QRect& card)
{
    // The header's padding: 8 above its labels; the corners are rounded with a radius of 12.
    const QRect line(card.left() + 16, card.top() + 4, card.width() - 32, 1);
    const QColor obsidianRail(0x14, 0x19, 0x23);
    // Every pixel on the line must match. A card partly off the screenshot clips the count and
    // fails.
    return countNear(screen, line, obsidianRail, exactTolerance) == line.width();
}

QPoint cardCloseButton(const QRect& card)
{
    // A 20 x 20 button 12 from the right, centred in the header.
    return QPoint(card.right() - 12 - 10 + 1, card.top() + cardHeaderHeight / 2);
}

std::optional<XWindow> openPopover(qint64 pid)
{
    // Already open: no click, since a click would toggle it shut.
    if (auto open = popoverOf(pid))
        return open;
    const auto icon = trayIconOf(pid);
    if (!icon)
        return std::nullopt;
    clickAt(icon->geometry.center());
    std::optional<XWindow> popover;
    (void)QTest::qWaitFor([&] { return (popover = popoverOf(pid)).has_value(); }, windowWaitMs);
    return popover;
}

bool closePopover(qint64 pid)
{
    // Already closed counts as success without a click.
    if (!popoverOf(pid))
        return true;
    const auto icon = trayIconOf(pid);
    if (!icon)
        return false;
    clickAt(icon->geometry.center());
    return QTest::qWaitFor([&] { return !popoverOf(pid); }, windowWaitMs);
}

bool badgeHasColour(const QImage& screen, const QRect& badge, const QColor& colour)
{
    // Widened by 2 on each side so antialiased text touching the box still counts. At least 8
    // matching pixels are needed.
    return countNear(screen, badge.adjusted(-2, -2, 2, 2), colour, exactTolerance) >=
           badgeMinimumPixels;
}

} // namespace vellumtide::test
