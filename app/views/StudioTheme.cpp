/*
 * Supplies the program's fixed colours as function-local constants and derives the
 * appearance-dependent ones from a light or dark ColorScheme. colorScheme reads the scheme from
 * the lightness of a palette's window colour. applyTextColours puts the matching primary and
 * secondary inks into a widget's palette, and returns early when the widget already has them.
 */
#include "views/StudioTheme.h"

#include <QPalette>
#include <QWidget>

namespace vellumtide {

// Function-local statics: initialised once, and C++ makes that safe across threads.
const QColor& StudioTheme::obsidianRail()
{
    static const QColor colour = QColor(0x14, 0x19, 0x23);
    return colour;
}

const QColor& StudioTheme::obsidianCard()
{
    static const QColor colour = QColor(0x21, 0x28, 0x36);
    return colour;
}

const QColor& StudioTheme::matLight()
{
    static const QColor colour = QColor(0xF6, 0xF7, 0xF9);
    return colour;
}

const QColor& StudioTheme::matDark()
{
    static const QColor colour = QColor(0x11, 0x13, 0x18);
    return colour;
}

const QColor& StudioTheme::studioTeal()
{
    static const QColor colour = QColor(0x0D, 0x94, 0x88);
    return colour;
}

const QColor& StudioTheme::localEmerald()
{
    static const QColor colour = QColor(0x05, 0x96, 0x69);
    return colour;
}

const QColor& StudioTheme::relayAmber()
{
    static const QColor colour = QColor(0xD9, 0x77, 0x06);
    return colour;
}

const QColor& StudioTheme::slateMuted()
{
    static const QColor colour = QColor(0x94, 0xA3, 0xB8);
    return colour;
}

const QColor& StudioTheme::hairlineLight()
{
    static const QColor colour = QColor(0xE2, 0xE7, 0xEE);
    return colour;
}

const QColor& StudioTheme::hairlineDark()
{
    static const QColor colour = QColor(0x2D, 0x36, 0x46);
    return colour;
}

QColor StudioTheme::matBackground(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? matDark() : matLight();
}

QColor StudioTheme::cardBackground(ColorScheme scheme)
{
    // The dark card colour is made here rather than among the named constants, and light cards are
    // plain white.
    return scheme == ColorScheme::dark ? QColor(0x1B, 0x1F, 0x28) : QColor(Qt::white);
}

QColor StudioTheme::hairline(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? hairlineDark() : hairlineLight();
}

QColor StudioTheme::primaryText(ColorScheme scheme)
{
    QColor colour = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    // Both schemes use a pure black or white ink and dim it only through alpha, so text blends
    // with whatever surface lies below.
    colour.setAlphaF(float(primaryTextOpacity));
    return colour;
}

QColor StudioTheme::secondaryText(ColorScheme scheme)
{
    QColor colour = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    colour.setAlphaF(float(secondaryTextOpacity));
    return colour;
}

void StudioTheme::applyTextColours(QWidget& widget, ColorScheme scheme)
{
    const QColor primary = primaryText(scheme);
    const QColor secondary = secondaryText(scheme);
    const QPalette current = widget.palette();
    // Only these two roles are compared. Text and ButtonText are left unchecked because this
    // function sets them only together with WindowText.
    if (current.color(QPalette::WindowText) == primary &&
        current.color(QPalette::PlaceholderText) == secondary) {
        return; // also ends the palette change that setting them sends back
    }
    // A palette with only these roles set, so the window colour keeps following the desktop.
    QPalette inks;
    // A zero resolve mask marks every role as inherited. Each setColor below marks just its own
    // role as set, so the parent goes on supplying the rest, the window colour included.
    inks.setResolveMask(0);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        inks.setColor(role, primary);
    }
    inks.setColor(QPalette::PlaceholderText, secondary);
    // Qt passes the roles set here on to children that have not set them, which is how labels on a
    // surface get these inks.
    widget.setPalette(inks);
}

ColorScheme StudioTheme::colorScheme(const QPalette& palette)
{
    // Example: a window colour with lightness 0.2 counts as dark, and one of 0.5 or more as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark
                                                              : ColorScheme::light;
}

ColorScheme StudioTheme::colorScheme(const QWidget& widget)
{
    // Uses the widget's resolved palette, so a palette it inherited from its parent decides the
    // scheme.
    return colorScheme(widget.palette());
}

} // namespace vellumtide
