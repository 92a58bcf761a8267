#include "shell/TrayIconPresenter.h"

#include "shell/StatusNotifierHost.h"
#include "views/Icons.h"
#include "views/PopoverHeader.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <array>
#include <chrono>

namespace vellumtide {

namespace {

// Panels are 16 to 64 pixels high; each size is drawn from the SVG rather than scaled.
constexpr std::array iconSizes{16, 22, 24, 32, 48, 64};

// The tray embeds the icon a moment after it is shown, and says nothing when it has: look
// a few times, then keep the palette's choice.
constexpr auto panelCheckInterval = std::chrono::milliseconds(250);
constexpr int panelChecks = 20;

} // namespace

TrayIconPresenter::TrayIconPresenter(QSystemTrayIcon& icon, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
    , m_host(new StatusNotifierHost(this))
{
    m_scheme = schemeFor(std::nullopt, QGuiApplication::palette());
    m_icon.setIcon(iconFor(m_scheme));
    connect(m_host, &StatusNotifierHost::answered, this, [this](bool present) {
        m_onStatusNotifierHost = present;
        apply(m_scheme);
    });
    m_host->ask();
    m_icon.setToolTip(toolTip(std::nullopt, ConnectionStatus::unpaired));
    m_panelCheck.setInterval(panelCheckInterval);
    connect(&m_panelCheck, &QTimer::timeout, this, &TrayIconPresenter::checkPanel);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIconPresenter::lookAtPanel);
    // The application itself is told when the desktop's palette changes.
    qApp->installEventFilter(this);
    lookAtPanel();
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

void TrayIconPresenter::lookAtPanel()
{
    m_panelChecksLeft = panelChecks;
    m_lastReading.reset();
    checkPanel();
    if (m_panelChecksLeft > 0)
        m_panelCheck.start();
}

ColorScheme TrayIconPresenter::schemeFor(const std::optional<QColor>& panel,
                                         const QPalette& palette)
{
    if (!panel)
        return StudioTheme::colorScheme(palette);
    return panel->lightnessF() < 0.5 ? ColorScheme::dark : ColorScheme::light;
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
        lookAtPanel();
    return QObject::eventFilter(watched, event);
}

std::optional<TrayIconPresenter::PanelReading> TrayIconPresenter::readPanel() const
{
    // Only a tray that embeds the icon as a window of its own tells where it is.
    const QRect place = m_icon.geometry();
    if (!m_icon.isVisible() || place.width() < 2 || place.height() < 2)
        return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen)
        return std::nullopt;
    const QImage shot =
        screen->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
    if (shot.width() < 2 || shot.height() < 2)
        return std::nullopt;
    QHash<QRgb, int> votes;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
          QPoint(shot.width() - 1, shot.height() - 1)})
        ++votes[shot.pixel(corner) | 0xFF000000u];
    auto most = votes.cbegin();
    for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
        if (it.value() > most.value())
            most = it;
    }
    return PanelReading{place, QColor::fromRgb(most.key())};
}

void TrayIconPresenter::checkPanel()
{
    // The same reading twice at the same place: the icon has settled in the tray, which may
    // still move it or paint its background meanwhile.
    const std::optional<PanelReading> reading = readPanel();
    const bool settled = reading && m_lastReading && *reading == *m_lastReading;
    m_lastReading = reading;
    m_panelKnown = settled;
    if (settled || --m_panelChecksLeft <= 0) {
        m_panelChecksLeft = 0;
        m_panelCheck.stop();
    }
    apply(schemeFor(settled ? std::optional(reading->colour) : std::nullopt,
                    QGuiApplication::palette()));
}

void TrayIconPresenter::apply(ColorScheme scheme)
{
    // An X11 tray that shows where the icon is wins over a host that does not: Qt may have
    // chosen the X11 tray before the host came.
    const bool disc = m_onStatusNotifierHost && !m_panelKnown;
    if (scheme == m_scheme && disc == m_showsDisc)
        return;
    m_scheme = scheme;
    m_showsDisc = disc;
    m_icon.setIcon(disc ? Icons::trayIcon() : iconFor(scheme));
}

} // namespace vellumtide
