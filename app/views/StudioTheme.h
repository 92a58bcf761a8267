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

    // Dark when the palette's window colour is darker than middle grey. Qt 6.4 has no
    // colour-scheme query, and a dark desktop theme always darkens the window colour.
    static ColorScheme colorScheme(const QPalette& palette);
    static ColorScheme colorScheme(const QWidget& widget);
};

} // namespace vellumtide
