#pragma once

#include "BuildSettings.h"
#include "model/HandoffItem.h"

#include <QHash>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace vellumtide {

class AfterFirstPaint;
class CodeClipboardExpiry;
class ConnectionCheck;
class CoordinatorState;
class CornerHUDController;
class HandoffCoordinator;
class PopoverWindow;
class PreferencesDialog;
class Settings;
class TrayClickPosition;
class TrayIconPresenter;
class SleepWatcher;

// The program's object graph: the coordinator, the arrival card, the tray icon and the
// popover under it. Everything runs on the GUI thread.
class VellumtideMain final : public QObject
{
    Q_OBJECT

public:
    // Relay coordinates for new pairings, the relay's sign-up service and the local port,
    // already resolved from the command line, the settings file and the build.
    struct Launch
    {
        QString rtdbUrl;
        QString firebaseApiKey;
        QString authBaseUrl = QString::fromUtf8(build::authBaseUrl);
        quint16 listeningPort = 0;
    };

    // The delay before the popover opens by itself after launch.
    static constexpr int firstToggleDelayMs = 400;

    // `settings` keeps the user's choices and must outlive this object.
    VellumtideMain(Settings& settings, Launch launch, QObject* parent = nullptr);
    ~VellumtideMain() override;

    // Builds everything, in order, and schedules the first toggle. Call once.
    void applicationDidFinishLaunching();

    // Opens the popover, or closes it when it is open.
    void togglePopover();
    // Opens it if it is not open; what a later start of the program asks for.
    void showPopover();
    // Opens it on the pairing page.
    void showPairing();
    // Opens the Preferences window, or brings it to the front.
    void showPreferences();

    // Present once launched.
    HandoffCoordinator* coordinator() const { return m_coordinator.get(); }
    CodeClipboardExpiry* codeExpiry() const { return m_codeExpiry.get(); }

private:
    void createStatusItem();
    // Where the popover opens: the icon's geometry, or the click a status-notifier host
    // reported (it gives no geometry), or nothing for the popover to work out.
    QRect iconPlace();
    // Logs the receiver's port when it differs from the one logged last.
    void reportListeningPort();
    // Applies the saved auto-copy and card duration, then saves every change of them.
    void restoreChoices();
    // Looks at the connection, for the popover's line about what is wrong.
    void checkConnection();

    Settings& m_settings;
    const Launch m_launch;
    std::optional<quint16> m_reportedPort;

    // Declared in build order; the popover and its view go first, the coordinator last.
    std::unique_ptr<HandoffCoordinator> m_coordinator;
    std::unique_ptr<CoordinatorState> m_state;
    std::unique_ptr<CornerHUDController> m_hudController;
    std::unique_ptr<CodeClipboardExpiry> m_codeExpiry;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<TrayIconPresenter> m_trayPresenter;
    std::unique_ptr<TrayClickPosition> m_trayClicks;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<AfterFirstPaint> m_startUpOver;
    std::unique_ptr<PreferencesDialog> m_preferences;
    // Arrived items whose card waits for their copy to be read back, by id.
    QHash<QString, HandoffItem> m_itemsAwaitingCopy;
    std::unique_ptr<ConnectionCheck> m_check;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
};

} // namespace vellumtide
