/*
 * Maps each Symbol to a freedesktop theme name and a bundled SVG resource through a fixed table,
 * and builds icons and one-colour pixmaps from them. icon lets the theme win and falls back to the
 * bundled file; tinted renders either source, recolours it and stores the result in QPixmapCache
 * under a key made of every input; trayIcon renders its own SVG at a fixed set of sizes.
 */
#include "views/Icons.h"

#include <QColor>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <array>

namespace vellumtide {

namespace {

struct IconEntry
{
    Symbol symbol;
    const char* themeName;
    const char* bundled;
};

// Each Symbol needs an entry here: entry() scans the table linearly and treats a symbol it cannot
// find as unreachable.
constexpr std::array iconTable{
    IconEntry{Symbol::appIcon, "vellumtide", ":/icons/vellumtide.svg"},
    IconEntry{Symbol::trayIcon, "vellumtide-symbolic", ":/icons/vellumtide-symbolic.svg"},
    IconEntry{Symbol::close, "window-close-symbolic", ":/icons/close.svg"},
    IconEntry{Symbol::textViewfinder, "scanner-symbolic", ":/icons/text-viewfinder.svg"},
    IconEntry{Symbol::clock, "document-open-recent-symbolic", ":/icons/clock.svg"},
    IconEntry{Symbol::qrcode, "view-barcode-qr-symbolic", ":/icons/qrcode.svg"},
    IconEntry{Symbol::send, "document-send-symbolic", ":/icons/send.svg"},
    IconEntry{Symbol::phoneToComputer, "phone-symbolic", ":/icons/phone-to-computer.svg"},
    IconEntry{Symbol::key, "dialog-password-symbolic", ":/icons/key.svg"},
    IconEntry{Symbol::link, "insert-link-symbolic", ":/icons/link.svg"},
    IconEntry{Symbol::clipboard, "edit-paste-symbolic", ":/icons/clipboard.svg"},
    IconEntry{Symbol::copy, "edit-copy-symbolic", ":/icons/copy.svg"},
    IconEntry{Symbol::preferences, "preferences-system-symbolic", ":/icons/preferences.svg"},
};

const IconEntry& entry(Symbol symbol)
{
    for (const IconEntry& e : iconTable) {
        if (e.symbol == symbol) {
            return e;
        }
    }
    Q_UNREACHABLE();
}

} // namespace

QString Icons::themeName(Symbol symbol)
{
    return QString::fromLatin1(entry(symbol).themeName);
}

QString Icons::bundledPath(Symbol symbol)
{
    return QString::fromLatin1(entry(symbol).bundled);
}

QIcon Icons::icon(Symbol symbol)
{
    // QIcon::fromTheme returns the bundled fallback when the current theme lacks the name.
    return QIcon::fromTheme(themeName(symbol), QIcon(bundledPath(symbol)));
}

QIcon Icons::trayIcon()
{
    // The sizes panels ask for; the tray protocol carries at most 64 px.
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/icons/vellumtide-tray.svg"));
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a target rectangle, render fills the painter's whole device, so each image holds
        // the SVG scaled to its own side.
        renderer.render(&painter);
        painter.end();
        // Each size is its own pixmap, so a host can pick the nearest one instead of scaling a
        // single source.
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

QPixmap Icons::tinted(Symbol symbol, int pixelSize, const QColor& colour, qreal devicePixelRatio)
{
    // Buttons draw their symbol on every paint; looking the theme up and parsing the SVG
    // each time cost most of a repaint. The theme's name is part of the key, so a theme
    // switch draws afresh.
    const QString key = QStringLiteral("vellumtide-symbol/%1/%2/%3/%4/%5")
                            .arg(static_cast<int>(symbol))
                            .arg(pixelSize)
                            .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio)
                            .arg(QIcon::themeName());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    // E.g. a 20-pixel symbol at ratio 1.5 renders 30 device pixels.
    const int devicePixels = qRound(pixelSize * devicePixelRatio);
    const QString name = themeName(symbol);
    if (QIcon::hasThemeIcon(name)) {
        pixmap = QIcon::fromTheme(name).pixmap(QSize(devicePixels, devicePixels));
    }
    // Also reached when the theme has the name but gives a null pixmap.
    if (pixmap.isNull()) {
        // Rendered straight from the SVG so the silhouette is sharp at any size.
        QImage image(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(bundledPath(symbol));
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        pixmap = QPixmap::fromImage(std::move(image));
    }
    {
        QPainter painter(&pixmap);
        // SourceIn keeps the drawn shape's alpha and replaces its colour, so the silhouette,
        // antialiased edges included, takes `colour`.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
    }
    // Marks the pixmap as high-DPI, so a painter draws it at pixelSize logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace vellumtide
