#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace vellumtide {

enum class ColorScheme
{
    light,
    dark
};

// The program's fixed palette and the few colours that follow the desktop's light or dark
// appearance. Each named colour is made once, on first use, from any thread.
class StudioTheme final
{
public:
    StudioTheme() = delete;

    static const QColor& obsidianRail();
    static const QColor& obsidianCard();
    static const QColor& matLight();
    static const QColor& matDark();
    static const QColor& studioTeal();
    static const QColor& localEmerald();
    static const QColor& relayAmber();
    static const QColor& slateMuted();
    static const QColor& hairlineLight();
    static const QColor& hairlineDark();

    static QColor matBackground(ColorScheme scheme);
    static QColor cardBackground(ColorScheme scheme);
    static QColor hairline(ColorScheme scheme);

    // Text colours of the appearance: black on light surfaces, white on dark ones, the
    // secondary one at a lower opacity that still keeps 4.5:1 against the mat and the card
    // backgrounds. Taken from the appearance rather than the desktop's palette, which may
    // leave the dimmed roles near-black on a dark window.
    static QColor primaryText(ColorScheme scheme);
    static QColor secondaryText(ColorScheme scheme);
    static constexpr qreal primaryTextOpacity = 0.88;
    static constexpr qreal secondaryTextOpacity = 0.6;

    // Gives `widget` and its children the text colours of `scheme` (window text, text,
    // button text, and the dimmed placeholder role that secondary texts draw with).
    static void applyTextColours(QWidget& widget, ColorScheme scheme);

    // Dark when the palette's window colour is darker than middle grey. Qt 6.4 has no
    // colour-scheme query, and a dark desktop theme always darkens the window colour.
    static ColorScheme colorScheme(const QPalette& palette);
    static ColorScheme colorScheme(const QWidget& widget);
};

} // namespace vellumtide
