#pragma once

#include "model/ConnectionStatus.h"
#include "model/PairingConfig.h"
#include "views/StudioTheme.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>

#include <optional>

class QSystemTrayIcon;

namespace vellumtide {

// Keeps the tray icon readable and its tooltip current. The monochrome icon is drawn light
// on a dark desktop and dark on a light one, as symbolic icons are, and drawn again when
// the desktop's palette changes; the tooltip names the link's status and the phone.
class TrayIconPresenter final : public QObject
{
    Q_OBJECT

public:
    // `icon` must outlive this object.
    explicit TrayIconPresenter(QSystemTrayIcon& icon, QObject* parent = nullptr);
    ~TrayIconPresenter() override;

    void showStatus(const std::optional<PairingConfig>& config, ConnectionStatus status);

    // The appearance the icon is drawn for now.
    ColorScheme scheme() const { return m_scheme; }

    // The icon's colour on a desktop of `scheme`: opaque, the appearance's text colour.
    static QColor glyphColour(ColorScheme scheme);
    static QIcon iconFor(ColorScheme scheme);
    // "Vellumtide — Local Wi-Fi · Pixel 8"; the phone's name only once it is known.
    static QString toolTip(const std::optional<PairingConfig>& config, ConnectionStatus status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPalette();

    QSystemTrayIcon& m_icon;
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace vellumtide
