#include "shell/TrayIconPresenter.h"

#include "views/Icons.h"
#include "views/PopoverHeader.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>

#include <array>

namespace vellumtide {

namespace {

// Panels are 16 to 64 pixels high; each size is drawn from the SVG rather than scaled.
constexpr std::array iconSizes{16, 22, 24, 32, 48, 64};

} // namespace

TrayIconPresenter::TrayIconPresenter(QSystemTrayIcon& icon, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
{
    m_scheme = StudioTheme::colorScheme(QGuiApplication::palette());
    m_icon.setIcon(iconFor(m_scheme));
    m_icon.setToolTip(toolTip(std::nullopt, ConnectionStatus::unpaired));
    // The application itself is told when the desktop's palette changes.
    qApp->installEventFilter(this);
}

TrayIconPresenter::~TrayIconPresenter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void TrayIconPresenter::showStatus(const std::optional<PairingConfig>& config,
                                   ConnectionStatus status)
{
    const QString text = toolTip(config, status);
    if (m_icon.toolTip() != text)
        m_icon.setToolTip(text);
}

QColor TrayIconPresenter::glyphColour(ColorScheme scheme)
{
    QColor colour = StudioTheme::primaryText(scheme);
    colour.setAlpha(255);
    return colour;
}

QIcon TrayIconPresenter::iconFor(ColorScheme scheme)
{
    QIcon icon;
    for (const int size : iconSizes)
        icon.addPixmap(Icons::tinted(Symbol::trayIcon, size, glyphColour(scheme), 1.0));
    return icon;
}

QString TrayIconPresenter::toolTip(const std::optional<PairingConfig>& config,
                                   ConnectionStatus status)
{
    QString text = tr("Vellumtide — %1").arg(PopoverHeader::statusText(status));
    if (config && config->pairedPhoneName && !config->pairedPhoneName->isEmpty())
        text += tr(" · %1").arg(*config->pairedPhoneName);
    return text;
}

bool TrayIconPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        followPalette();
    return QObject::eventFilter(watched, event);
}

void TrayIconPresenter::followPalette()
{
    const ColorScheme scheme = StudioTheme::colorScheme(QGuiApplication::palette());
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    m_icon.setIcon(iconFor(scheme));
}

} // namespace vellumtide
