#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QStackedLayout;

namespace vellumtide {

class CoordinatorState;
class EmptyHistoryCard;
class HandoffCoordinator;
class HistoryList;
class PlainButton;
class PopoverHeader;
class QRPairingView;
class ThumbnailLoader;
class ToggleSwitch;

// Everything the tray popup shows: the link status, sending the clipboard to the phone,
// the recent handoffs with the auto-copy switch, the pairing page and "Quit". Each part
// follows the facts of the coordinator's state that it shows; the view's own state is only
// which page shows and the send button's feedback.
//
// The state (and its coordinator) must outlive the view.
class MenuBarPopoverView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int fixedWidth = 340;
    static constexpr int fixedHeight = 480;
    static constexpr std::chrono::milliseconds defaultFeedbackDuration{2500};
    // While the popover shows, the history's ages are reworded when the first of them would
    // change, but not more often than the shortest interval nor later than the longest
    // (the monotonic clock the timer runs on stands still while the computer sleeps).
    static constexpr std::chrono::milliseconds ageRefreshInterval{15000};
    static constexpr std::chrono::milliseconds longestAgeRefreshInterval{60000};

    explicit MenuBarPopoverView(CoordinatorState& state, QWidget* parent = nullptr);
    // `feedbackDuration`: how long the send button shows the outcome of a send.
    MenuBarPopoverView(CoordinatorState& state, std::chrono::milliseconds feedbackDuration,
                       QWidget* parent = nullptr);
    ~MenuBarPopoverView() override;

    // Opens the pairing page (the tray menu's "Pair Phone").
    void showPairingPage();
    bool showingQR() const { return m_showingQR; }
    // What the send button shows instead of its title, if anything.
    std::optional<QString> sendFeedback() const { return m_sendFeedback; }
    // Whether the history's ages are being kept current (only while the view shows a history).
    bool ageRefreshRunning() const { return m_ageTimer.isActive(); }
    std::chrono::milliseconds ageRefreshDelay() const { return m_ageTimer.intervalAsDuration(); }

    HistoryList& historyList() const { return *m_history; }

    // One line above the footer about what keeps the phone from reaching this computer;
    // pressing it opens Preferences, where the check tells the rest. Empty hides it.
    void setConnectionProblem(const QString& line);

    // Gives the keyboard focus to the first control, as the popover opens.
    void focusFirstControl();
    ThumbnailLoader& thumbnailLoader() const { return *m_thumbnails; }

Q_SIGNALS:
    // The send button's feedback was set or reset (also when a reset finds none showing).
    void sendFeedbackChanged();
    // The footer's "Preferences…" was pressed.
    void preferencesRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Escape leaves the pairing page; on the history it is left to the window, which closes.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildMainContent();
    void setShowingQR(bool showing);
    void renderHeader();
    void renderRelayOff();
    void renderHistory();
    void renderPairingPage();
    void startSend();
    void setSendFeedback(std::optional<QString> feedback);
    void refreshAges();
    // Rows made after the footer would come after "Quit" in the Tab order; this puts them
    // where they show.
    void orderHistoryForTab();

    CoordinatorState& m_state;
    HandoffCoordinator& m_coordinator;
    const std::chrono::milliseconds m_feedbackDuration;
    bool m_showingQR = false;
    std::optional<QString> m_sendFeedback;

    ThumbnailLoader* m_thumbnails = nullptr;
    PopoverHeader* m_header = nullptr;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_mainContent = nullptr;
    QRPairingView* m_pairingPage = nullptr;
    PlainButton* m_sendButton = nullptr;
    ToggleSwitch* m_autoCopy = nullptr;
    PlainButton* m_preferences = nullptr;
    PlainButton* m_problem = nullptr;
    PlainButton* m_quit = nullptr;
    QLabel* m_relayOff = nullptr;
    EmptyHistoryCard* m_emptyCard = nullptr;
    HistoryList* m_history = nullptr;
    QTimer m_ageTimer;
};

} // namespace vellumtide
