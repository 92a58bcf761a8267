#include "shell/VellumtideMain.h"

#include "clipboard/CodeClipboardExpiry.h"
#include "coordination/HandoffCoordinator.h"
#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h" // CornerHUDController holds a QPointer to it
#include "shell/AfterFirstPaint.h"
#include "shell/ConnectionCheck.h"
#include "shell/PopoverWindow.h"
#include "shell/PreferencesDialog.h"
#include "shell/Settings.h"
#include "shell/ShellLogging.h"
#include "shell/SleepWatcher.h"
#include "shell/TrayClickPosition.h"
#include "shell/TrayIconPresenter.h"
#include "state/CoordinatorState.h"
#include "views/AccessibleWidgets.h"
#include "views/MenuBarPopoverView.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vellumtide {

namespace {

constexpr double cacheMaxAgeSeconds = 86400.0;

} // namespace

VellumtideMain::VellumtideMain(Settings& settings, Launch launch, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_launch(std::move(launch))
{}

VellumtideMain::~VellumtideMain() = default;

void VellumtideMain::applicationDidFinishLaunching()
{
    installAccessibleWidgets();
    m_coordinator = std::make_unique<HandoffCoordinator>(
        PairingStore(), CacheManager(std::nullopt, cacheMaxAgeSeconds), m_launch.rtdbUrl,
        m_launch.firebaseApiKey,
        TransportSettings{.authBaseUrl = m_launch.authBaseUrl,
                          .localPort = m_launch.listeningPort});
    reportListeningPort();
    qCInfo(lcShell).noquote() << "status:" << rawValue(m_coordinator->connectionStatus());
    // A new pairing or a port set in Preferences starts a new receiver, on a new port.
    connect(m_coordinator.get(), &HandoffCoordinator::changed, this,
            &VellumtideMain::reportListeningPort);
    m_state = std::make_unique<CoordinatorState>(*m_coordinator);
    restoreChoices();
    m_codeExpiry = std::make_unique<CodeClipboardExpiry>(
        std::chrono::seconds(m_settings.clearCodesAfterSeconds().value_or(
            static_cast<int>(CodeClipboardExpiry::defaultLifetime.count()))));

    m_hudController = std::make_unique<CornerHUDController>();
    // The coordinator that calls this is owned here and calls only from the event loop, so
    // the callback never outlives this object. The duration is read anew for every card.
    m_coordinator->setOnItemArrived([this](const HandoffItem& item) {
        if (!m_coordinator->autoCopyToClipboard()) {
            m_hudController->show(item, m_coordinator->hudDurationSeconds(), ArrivalCopy::offered);
            return;
        }
        // The card says "Copied" only once the clipboard has been read back.
        m_itemsAwaitingCopy.insert(item.id, item);
    });
    connect(m_coordinator.get(), &HandoffCoordinator::arrivalCopyChecked, this,
            [this](const QString& itemId, bool onClipboard) {
                const auto item = m_itemsAwaitingCopy.take(itemId);
                if (item.id.isEmpty())
                    return;
                if (onClipboard)
                    qCInfo(lcShell).noquote() << "copied" << itemId << "(read back)";
                else
                    qCWarning(lcShell).noquote()
                        << "not copied:" << itemId << "(the clipboard does not hold it)";
                m_hudController->show(item, m_coordinator->hudDurationSeconds(),
                                      onClipboard ? ArrivalCopy::copied : ArrivalCopy::notCopied);
            });
    // A large handoff shows on a receiving card while it arrives, which its arrival replaces.
    m_hudController->followTransfers(*m_coordinator);

    // After sleep the relay's stream and the local advertisement are stale, and a card shown
    // just before should still be readable.
    m_sleepWatcher = std::make_unique<SleepWatcher>(QDBusConnection::systemBus());
    connect(m_sleepWatcher.get(), &SleepWatcher::aboutToSleep, m_hudController.get(),
            &CornerHUDController::pauseForSleep);
    connect(m_sleepWatcher.get(), &SleepWatcher::resumed, this, [this] {
        m_coordinator->resumeAfterSleep();
        m_hudController->resumeAfterSleep();
    });

    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable)
        createStatusItem();
    else
        qCInfo(lcShell) << "no system tray: the popover opens as a window";

    m_popover = std::make_unique<PopoverWindow>(
        *m_state, trayAvailable ? PopoverWindow::Kind::popup : PopoverWindow::Kind::window);

    connect(&m_popover->view(), &MenuBarPopoverView::preferencesRequested, this, [this] {
        // A popup would stay above the window it opens.
        if (m_popover->kind() == PopoverWindow::Kind::popup)
            m_popover->hide();
        showPreferences();
    });

    m_check = std::make_unique<ConnectionCheck>();
    connect(m_check.get(), &ConnectionCheck::finished, this, [this] {
        const auto problem = ConnectionCheck::firstProblem(m_check->findings());
        m_popover->view().setConnectionProblem(problem ? problem->topic + u": "_qs + problem->text
                                                       : QString());
    });

    // Start-up is over once the popover it opens has been drawn.
    m_startUpOver =
        std::make_unique<AfterFirstPaint>(*m_popover, [this] { m_coordinator->settle(); });
    QTimer::singleShot(firstToggleDelayMs, this, &VellumtideMain::togglePopover);
    // Once the event loop runs, so that nothing shown at launch waits for it.
    QTimer::singleShot(0, m_hudController.get(), &CornerHUDController::prepare);
    QTimer::singleShot(0, m_coordinator.get(), &HandoffCoordinator::prepare);
}

void VellumtideMain::createStatusItem()
{
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    QAction* open = m_statusMenu->addAction(tr("Open"));
    connect(open, &QAction::triggered, this, &VellumtideMain::showPopover);
    QAction* pair = m_statusMenu->addAction(tr("Pair Phone"));
    connect(pair, &QAction::triggered, this, &VellumtideMain::showPairing);
    QAction* preferences = m_statusMenu->addAction(tr("Preferences…"));
    connect(preferences, &QAction::triggered, this, &VellumtideMain::showPreferences);
    m_statusMenu->addSeparator();
    QAction* quit = m_statusMenu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_trayClicks = std::make_unique<TrayClickPosition>();
    m_trayPresenter = std::make_unique<TrayIconPresenter>(*m_statusItem);
    const auto showStatus = [this] {
        m_trayPresenter->showStatus(m_state->pairing(), m_state->status());
    };
    showStatus();
    connect(m_state.get(), &CoordinatorState::pairingChanged, m_trayPresenter.get(), showStatus);
    connect(m_state.get(), &CoordinatorState::statusChanged, m_trayPresenter.get(), showStatus);
    m_statusItem->setContextMenu(m_statusMenu.get());
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The press that closed the popup still counts for double-click detection,
                // so a quick click after it arrives as DoubleClick: it is a click all the same.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    togglePopover();
            });
    m_statusItem->show();
}

void VellumtideMain::togglePopover()
{
    if (!m_popover)
        return;
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    checkConnection();
    if (m_popover->kind() == PopoverWindow::Kind::window) {
        m_popover->openAsWindow();
        return;
    }
    // A press on the icon while the popup is open closes the popup and ends there: the popup
    // holds the pointer, so the icon never sees that press and nothing reopens it.
    m_popover->openAt(iconPlace());
}

QRect VellumtideMain::iconPlace()
{
    const QRect geometry = m_statusItem->geometry();
    const std::optional<QPoint> click = m_trayClicks->take();
    if (geometry.isEmpty() && click)
        return QRect(*click, QSize(1, 1));
    return geometry;
}

void VellumtideMain::showPopover()
{
    if (!m_popover)
        return;
    if (!m_popover->isVisible())
        checkConnection();
    if (m_popover->kind() == PopoverWindow::Kind::window)
        m_popover->openAsWindow();
    else if (!m_popover->isVisible())
        m_popover->openAt(iconPlace());
}

void VellumtideMain::showPairing()
{
    if (!m_popover)
        return;
    m_popover->view().showPairingPage();
    showPopover();
}

void VellumtideMain::showPreferences()
{
    if (!m_coordinator)
        return;
    if (!m_preferences)
        m_preferences = std::make_unique<PreferencesDialog>(
            *m_coordinator, m_settings, *m_codeExpiry, AutostartEntry::forCurrentUser());
    m_preferences->show();
    m_preferences->raise();
    m_preferences->activateWindow();
}

void VellumtideMain::reportListeningPort()
{
    const std::optional<quint16> port = m_coordinator->localListeningPort();
    if (port && port != m_reportedPort)
        qCInfo(lcShell) << "listening on port" << *port;
    m_reportedPort = port;
}

void VellumtideMain::checkConnection()
{
    if (!m_check->isRunning())
        m_check->start(ConnectionFacts::of(*m_coordinator, m_settings.listeningPort()));
}

void VellumtideMain::restoreChoices()
{
    if (const auto autoCopy = m_settings.autoCopyToClipboard())
        m_coordinator->setAutoCopyToClipboard(*autoCopy);
    if (const auto duration = m_settings.hudDurationSeconds())
        m_coordinator->setHudDurationSeconds(*duration);
    // Connected only now: what was just read back needs no writing.
    connect(m_state.get(), &CoordinatorState::autoCopyChanged, this,
            [this](bool on) { m_settings.setAutoCopyToClipboard(on); });
    connect(m_state.get(), &CoordinatorState::cardDurationChanged, this,
            [this](double seconds) { m_settings.setHudDurationSeconds(seconds); });
}

} // namespace vellumtide
