#pragma once

#include "model/ConnectionStatus.h"
#include "model/PairingConfig.h"
#include "views/StudioTheme.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <optional>

class QPalette;
class QSystemTrayIcon;

namespace vellumtide {

class StatusNotifierHost;

// Keeps the tray icon readable and its tooltip current. The monochrome icon is drawn light
// on a dark panel and dark on a light one, as symbolic icons are. The panel's colour is read
// off the screen around the icon where the tray says where that is (an X11 tray); elsewhere
// the desktop palette's appearance stands in for it. Both are looked at again when the
// palette changes and when the icon is clicked. A status-notifier host tells neither place
// nor colour, and its bar need not follow the palette (swaybar is black under a light one):
// there the icon is the teal disc, which reads on any bar. The tooltip names the link's
// status and the phone.
class TrayIconPresenter final : public QObject
{
    Q_OBJECT

public:
    // `icon` must outlive this object.
    explicit TrayIconPresenter(QSystemTrayIcon& icon, QObject* parent = nullptr);
    ~TrayIconPresenter() override;

    void showStatus(const std::optional<PairingConfig>& config, ConnectionStatus status);

    // Reads the panel's colour again (and, until the tray has placed the icon, a few more
    // times) and redraws the icon if the appearance changed.
    void lookAtPanel();

    // The appearance the monochrome icon is drawn for.
    ColorScheme scheme() const { return m_scheme; }
    // Whether the icon is the teal disc rather than the monochrome glyph.
    bool showsDisc() const { return m_showsDisc; }

    // The panel's appearance when its colour is known, else the palette's.
    static ColorScheme schemeFor(const std::optional<QColor>& panel, const QPalette& palette);
    // The icon's colour on a panel of `scheme`: opaque, the appearance's text colour.
    static QColor glyphColour(ColorScheme scheme);
    static QIcon iconFor(ColorScheme scheme);
    // "Vellumtide — Local Wi-Fi · Pixel 8"; the phone's name only once it is known.
    static QString toolTip(const std::optional<PairingConfig>& config, ConnectionStatus status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PanelReading
    {
        QRect place;
        QColor colour;
        bool operator==(const PanelReading&) const = default;
    };
    // Where the icon is and the colour most corners of that place on the screen show: the
    // panel's, since the round icon leaves its corners clear.
    std::optional<PanelReading> readPanel() const;
    void checkPanel();
    void apply(ColorScheme scheme);

    QSystemTrayIcon& m_icon;
    StatusNotifierHost* m_host;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_showsDisc = false;
    bool m_onStatusNotifierHost = false;
    bool m_panelKnown = false;
    QTimer m_panelCheck;
    int m_panelChecksLeft = 0;
    std::optional<PanelReading> m_lastReading;
};

} // namespace vellumtide
