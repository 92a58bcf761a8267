/*
 * Builds the popover opened from the tray: a header over a stacked body that shows either the main
 * page (send button, history, footer) or a pairing page created on demand. Each render method
 * reads CoordinatorState and redraws one part; the constructor connects the state's signals to
 * them, then calls each once. The send button starts an asynchronous send whose outcome replaces
 * the button's text for a set time. A single-shot timer rewords the history's ages only while the
 * view is visible, rearmed after each refresh for as long as the soonest wording lasts, within
 * fixed bounds.
 */
#include "views/MenuBarPopoverView.h"

#include "coordination/HandoffCoordinator.h"
#include "state/CoordinatorState.h"
#include "state/HistoryModel.h"
#include "views/EmptyHistoryCard.h"
#include "views/HistoryList.h"
#include "views/HistoryRow.h"
#include "views/MatSurface.h"
#include "views/PlainButton.h"
#include "views/PopoverHeader.h"
#include "views/QRPairingView.h"
#include "views/SendFailureText.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/ThumbnailLoader.h"
#include "views/ToggleSwitch.h"
#include "views/Typography.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

namespace {

// A one-pixel line in the appearance's hairline colour.
class SeparatorLine final : public QWidget
{
public:
    explicit SeparatorLine(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is read at paint time, so a palette switch shows on the next repaint.
        painter.fillRect(rect(), StudioTheme::hairline(StudioTheme::colorScheme(*this)));
    }
};

QFont monospaced(int pixelSize)
{
    return uiFont(pixelSize, QFont::Normal, FontDesign::monospaced);
}

} // namespace

MenuBarPopoverView::MenuBarPopoverView(CoordinatorState& state, QWidget* parent)
    : MenuBarPopoverView(state, defaultFeedbackDuration, parent)
{}

MenuBarPopoverView::MenuBarPopoverView(CoordinatorState& state,
                                       std::chrono::milliseconds feedbackDuration, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_coordinator(state.coordinator())
    , m_feedbackDuration(feedbackDuration)
{
    setObjectName(QStringLiteral("menuBarPopoverView"));
    setFixedSize(fixedWidth, fixedHeight);
    // One loader, handed to the history list, serves the thumbnails of all its rows.
    m_thumbnails = new ThumbnailLoader(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new PopoverHeader(this);
    connect(m_header, &PopoverHeader::pageButtonClicked, this,
            [this] { setShowingQR(!m_showingQR); });
    layout->addWidget(m_header);

    auto* body = new MatSurface(this);
    body->setObjectName(QStringLiteral("popoverBody"));
    // The stack shows one page at a time; the main content is its only permanent page.
    m_pages = new QStackedLayout(body);
    m_mainContent = buildMainContent();
    m_pages->addWidget(m_mainContent);
    layout->addWidget(body, 1);

    // Single shot because refreshAges rearms it each time with a new interval, the soonest change
    // differing from tick to tick.
    m_ageTimer.setSingleShot(true);
    connect(&m_ageTimer, &QTimer::timeout, this, &MenuBarPopoverView::refreshAges);

    connect(&m_state, &CoordinatorState::pairingChanged, this, [this] {
        renderHeader();
        renderRelayOff();
        renderPairingPage();
    });
    connect(&m_state, &CoordinatorState::statusChanged, this, &MenuBarPopoverView::renderHeader);
    connect(&m_state, &CoordinatorState::relayOnChanged, this, &MenuBarPopoverView::renderRelayOff);
    // m_autoCopy only exists once buildMainContent has run above, so this connection has to come
    // after it.
    connect(&m_state, &CoordinatorState::autoCopyChanged, m_autoCopy, &ToggleSwitch::setChecked);
    connect(&m_state.history(), &HistoryModel::contentsChanged, this, [this] {
        renderHeader();
        renderHistory();
    });
    m_autoCopy->setChecked(m_state.autoCopy());
    renderHeader();
    renderRelayOff();
    renderHistory();
    renderPairingPage();

    // The view is built hidden, long before it first opens. Polishing and laying it out now
    // loads the fonts its size hints need, which would otherwise delay the first paint.
    ensurePolished();
    // Activating now computes the layout before the first show instead of during it.
    layout->activate();
}

MenuBarPopoverView::~MenuBarPopoverView() = default;

QWidget* MenuBarPopoverView::buildMainContent()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("mainContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    PlainButtonStyle sendStyle;
    sendStyle.font = uiFont(12, QFont::DemiBold);
    sendStyle.foreground = QColor(Qt::white);
    sendStyle.background = StudioTheme::studioTeal();
    sendStyle.cornerRadius = 10;
    sendStyle.padding = QMargins(12, 10, 12, 10);
    sendStyle.spacing = 8;
    sendStyle.iconPixelSize = 14;
    m_sendButton = new PlainButton(tr("Send Clipboard to Phone"), Symbol::send, sendStyle, content);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setTrailingText(tr("Link / Text"), monospaced(10), 0.85);
    m_sendButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A failure's whole text shows: the button grows by a line or two while it does.
    m_sendButton->setWordWrap(true);
    // Each press starts its own send; startSend does not wait for an earlier one.
    connect(m_sendButton, &PlainButton::clicked, this, &MenuBarPopoverView::startSend);
    layout->addWidget(m_sendButton);

    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* heading = new QHBoxLayout;
    QFont headingFont = uiFont(10, QFont::Bold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto* headingLabel =
        makeLabel(tr("RECENT HANDOFFS"), headingFont, TextColour::secondary(), content);
    headingLabel->setObjectName(QStringLiteral("historyHeading"));
    heading->addWidget(headingLabel);
    heading->addStretch(1);
    m_autoCopy = new ToggleSwitch(tr("Auto-Copy"), content);
    m_autoCopy->setObjectName(QStringLiteral("autoCopySwitch"));
    m_autoCopy->setFont(uiFont(11));
    connect(m_autoCopy, &ToggleSwitch::toggled, this, [this](bool on) {
        // Writing only on a real difference means a value that came from the state through
        // setChecked is not written back to the coordinator.
        if (on != m_coordinator.autoCopyToClipboard()) {
            m_coordinator.setAutoCopyToClipboard(on);
        }
    });
    heading->addWidget(m_autoCopy);
    section->addLayout(heading);

    m_emptyCard = new EmptyHistoryCard(content);
    section->addWidget(m_emptyCard);
    // The list and the empty card share one slot; renderHistory keeps exactly one of them visible.
    m_history = new HistoryList(m_state.history(), *m_thumbnails, content);
    section->addWidget(m_history);
    layout->addLayout(section);

    // Free height goes here, so the footer stays at the bottom.
    layout->addStretch(1);
    PlainButtonStyle problemStyle;
    problemStyle.font = uiFont(11, QFont::Medium);
    m_problem = new PlainButton(QString(), std::nullopt, problemStyle, content);
    m_problem->setObjectName(QStringLiteral("connectionProblem"));
    // Stays hidden until setConnectionProblem gets a non-empty line.
    m_problem->hide();
    connect(m_problem, &PlainButton::clicked, this, &MenuBarPopoverView::preferencesRequested);
    layout->addWidget(m_problem);
    auto* separator = new SeparatorLine(content);
    separator->setObjectName(QStringLiteral("separator"));
    layout->addWidget(separator);

    auto* footer = new QHBoxLayout;
    auto* privacy =
        makeLabel(tr("E2EE · Auto-cleans 24h"), monospaced(10), TextColour::secondary(), content);
    privacy->setObjectName(QStringLiteral("footerLabel"));
    footer->addWidget(privacy);
    m_relayOff = makeLabel(tr("· Relay off"), monospaced(10), TextColour::secondary(), content);
    m_relayOff->setObjectName(QStringLiteral("relayOffLabel"));
    m_relayOff->setToolTip(tr("Sending to the phone needs the cloud relay: add its web API key "
                              "to Vellumtide.conf ([relay] webApiKey), then rotate the pairing "
                              "key."));
    footer->addWidget(m_relayOff);
    footer->addStretch(1);
    PlainButtonStyle quitStyle;
    quitStyle.font = uiFont(11, QFont::Medium);
    // An icon alone: the footer has no room for the words, which are its accessible name.
    PlainButtonStyle gearStyle = quitStyle;
    gearStyle.iconPixelSize = 14;
    m_preferences = new PlainButton(QString(), Symbol::preferences, gearStyle, content);
    m_preferences->setObjectName(QStringLiteral("preferencesButton"));
    m_preferences->setAccessibleName(tr("Preferences…"));
    m_preferences->setToolTip(tr("Preferences…"));
    connect(m_preferences, &PlainButton::clicked, this, &MenuBarPopoverView::preferencesRequested);
    footer->addWidget(m_preferences);
    m_quit = new PlainButton(tr("Quit"), std::nullopt, quitStyle, content);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    // Ends the whole application, not just the popover.
    connect(m_quit, &PlainButton::clicked, this, [] { QCoreApplication::quit(); });
    footer->addWidget(m_quit);
    layout->addLayout(footer);
    return content;
}

void MenuBarPopoverView::showPairingPage()
{
    setShowingQR(true);
}

void MenuBarPopoverView::setShowingQR(bool showing)
{
    m_showingQR = showing;
    renderHeader();
    renderPairingPage();
}

void MenuBarPopoverView::renderHeader()
{
    // The header also takes the history items and the page flag, the latter for drawing its page
    // button.
    m_header->render(m_state.pairing(), m_state.status(), m_state.history().items(), m_showingQR);
}

void MenuBarPopoverView::renderRelayOff()
{
    // Shown only while paired with the relay off; with no pairing it stays hidden whatever the
    // relay state.
    m_relayOff->setVisible(m_state.pairing() && !m_state.relayOn());
}

void MenuBarPopoverView::renderHistory()
{
    const bool empty = m_state.history().isEmpty();
    m_emptyCard->setVisible(empty);
    m_history->setVisible(!empty);
    // Rows may have been added or replaced, so the tab chain is rebuilt after every history
    // change.
    orderHistoryForTab();
    // A first row, or the last one gone, starts or stops the rewording.
    if (isVisible())
        refreshAges();
}

void MenuBarPopoverView::orderHistoryForTab()
{
    // Chain: auto-copy switch, each row from top to bottom, the problem line, preferences, quit;
    // with no rows the switch links straight to the problem line.
    QWidget* previous = m_autoCopy;
    for (HistoryRow* row : m_history->rows()) {
        setTabOrder(previous, row);
        previous = row;
    }
    setTabOrder(previous, m_problem);
    setTabOrder(m_problem, m_preferences);
    setTabOrder(m_preferences, m_quit);
}

void MenuBarPopoverView::setConnectionProblem(const QString& line)
{
    // An empty line clears and hides the button; otherwise the warning sign goes only on the
    // visible text, while tooltip and accessible name keep the plain line.
    m_problem->setText(line.isEmpty() ? QString() : QStringLiteral("⚠ ") + line);
    m_problem->setAccessibleName(line);
    m_problem->setToolTip(line);
    m_problem->setVisible(!line.isEmpty());
}

void MenuBarPopoverView::focusFirstControl()
{
    m_header->pageButton().setFocus(Qt::TabFocusReason);
}

void MenuBarPopoverView::keyPressEvent(QKeyEvent* event)
{
    // Escape only leaves the pairing page; on the main page it goes on to QWidget and the parents.
    if (event->key() == Qt::Key_Escape && m_showingQR) {
        event->accept();
        setShowingQR(false);
        focusFirstControl();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopoverView::renderPairingPage()
{
    const std::optional<PairingConfig>& config = m_state.pairing();
    // The pairing page needs both the flag and a config; with the flag set but no pairing the main
    // page shows.
    const bool wanted = m_showingQR && config;
    // A page built for another config is dropped, so rotating the key, which changes the config,
    // rebuilds the page with the new QR.
    if (m_pairingPage && (!wanted || m_pairingPage->config() != *config)) {
        // Later: the page's own "Rotate Pairing Key" click may be what led here.
        m_pages->removeWidget(m_pairingPage);
        m_pairingPage->hide();
        m_pairingPage->deleteLater();
        m_pairingPage = nullptr;
    }
    if (wanted && !m_pairingPage) {
        // Made without a parent; adding it to the stack reparents it into the body.
        m_pairingPage = new QRPairingView(
            *config, [this] { m_coordinator.regeneratePairing(); },
            [this] { setShowingQR(false); });
        m_pages->addWidget(m_pairingPage);
    }
    m_pages->setCurrentWidget(wanted ? static_cast<QWidget*>(m_pairingPage) : m_mainContent);
}

void MenuBarPopoverView::startSend()
{
    // One watcher per press: sends overlap, and each outcome starts its own reset.
    using SendResult = Result<QString, Error>;
    auto* watcher = new QFutureWatcher<SendResult>(this);
    connect(watcher, &QFutureWatcher<SendResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A canceled future has no result to read, so nothing is shown.
        if (watcher->isCanceled()) {
            return;
        }
        const SendResult result = watcher->result();
        setSendFeedback(result ? tr("Sent to Android ✓") : sendFailureText(result.error()));
        // The reset clears whatever shows then, also a later send's outcome.
        QTimer::singleShot(m_feedbackDuration, Qt::PreciseTimer, this,
                           [this] { setSendFeedback(std::nullopt); });
    });
    // Connected before setFuture, so even a future that has already finished delivers finished to
    // the handler.
    watcher->setFuture(m_coordinator.sendClipboardToPhone());
}

void MenuBarPopoverView::setSendFeedback(std::optional<QString> feedback)
{
    m_sendFeedback = std::move(feedback);
    // Without feedback the button goes back to its usual label.
    m_sendButton->setText(m_sendFeedback.value_or(tr("Send Clipboard to Phone")));
    Q_EMIT sendFeedbackChanged();
}

void MenuBarPopoverView::refreshAges()
{
    const auto lasts = m_history->refreshAges(QDateTime::currentDateTimeUtc());
    // Nothing to reword, or nobody to see it: no wake-ups.
    if (!lasts || !isVisible()) {
        m_ageTimer.stop();
        return;
    }
    // The delay is the soonest wording change, held between ageRefreshInterval and
    // longestAgeRefreshInterval, so a near change is not polled too often and a distant one is
    // still rechecked.
    m_ageTimer.start(std::clamp<std::chrono::milliseconds>(*lasts, ageRefreshInterval,
                                                           longestAgeRefreshInterval));
}

void MenuBarPopoverView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ages may have gone stale while hidden; this rewords them at once and restarts the timer.
    refreshAges();
}

void MenuBarPopoverView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stopping here means no timer wake-ups while the popover is hidden.
    m_ageTimer.stop();
}

} // namespace vellumtide
