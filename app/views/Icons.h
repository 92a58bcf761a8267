#pragma once

#include <QIcon>
#include <QPixmap>

class QColor;

namespace vellumtide {

// Every symbol the program draws. Each has a freedesktop icon name, used when the desktop's
// icon theme has it, and a bundled monochrome SVG otherwise.
enum class Symbol
{
    appIcon,         // the program's own icon, in colour
    trayIcon,        // the monochrome tray form of it, drawn light or dark for the panel
    close,           // the card's close button
    textViewfinder,  // "Copy Text"
    clock,           // the page button while the pairing page shows
    qrcode,          // "Pair Phone"
    send,            // "Send Clipboard to Phone"
    phoneToComputer, // the empty history
    key,             // one-time code tile
    link,            // link tile
    clipboard,       // tile of every other kind
    copy,            // a row's copy button
    preferences,     // the popover's way to the Preferences window
};

class Icons final
{
public:
    Icons() = delete;

    // The theme's icon for the symbol, else the bundled one.
    static QIcon icon(Symbol symbol);

    // The symbol as a one-colour silhouette of pixelSize logical pixels, for drawing on the
    // program's own coloured surfaces (a theme's icon colours would not show there). Drawn
    // once per symbol, size, colour and scale, then taken from QPixmapCache; GUI thread only.
    static QPixmap tinted(Symbol symbol, int pixelSize, const QColor& colour,
                          qreal devicePixelRatio);

    // The tray's icon: a teal disc with a white arrow, as pixmaps only. It reads on dark and
    // light panels alike, and a host draws the pixmaps instead of looking a name up in its
    // theme, where the monochrome glyph came out black, unseen on a black bar (swaybar).
    static QIcon trayIcon();

    static QString themeName(Symbol symbol);
    static QString bundledPath(Symbol symbol);
};

} // namespace vellumtide
