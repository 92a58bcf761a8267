/*
 * Builds the popover's top rows once in the constructor; render is then called with the
 * coordinator's current state and updates the computer name, the telemetry bar, the status pill
 * and the page button from it. The page button's clicks are only forwarded as pageButtonClicked,
 * leaving the page switch to whoever listens.
 */
#include "views/PopoverHeader.h"

#include "views/ChannelTelemetryBar.h"
#include "views/PlainButton.h"
#include "views/StatusPill.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellumtide {

PopoverHeader::PopoverHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("popoverHeader"));
    // Fixed vertically, so the header keeps the height of its two rows and margins.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title =
        makeLabel(tr("Vellumtide"), uiFont(15, QFont::Bold), TextColour::fixed(Qt::white), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    names->addWidget(title);
    m_macName = makeLabel(QString(), uiFont(11, QFont::Normal, FontDesign::monospaced),
                          TextColour::fixed(StudioTheme::slateMuted()), this);
    m_macName->setObjectName(QStringLiteral("macNameLabel"));
    names->addWidget(m_macName);
    titleRow->addLayout(names);
    titleRow->addStretch(1);
    // Starts with no channel or kind; render sets both.
    m_telemetry = new ChannelTelemetryBar(std::nullopt, std::nullopt, this);
    m_telemetry->setObjectName(QStringLiteral("telemetryBar"));
    titleRow->addWidget(m_telemetry);
    layout->addLayout(titleRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_pill = new StatusPill(this);
    m_pill->setObjectName(QStringLiteral("statusPill"));
    m_pill->setAccessibleDescription(tr("Link status"));
    statusRow->addWidget(m_pill);
    statusRow->addStretch(1);
    PlainButtonStyle pageStyle;
    pageStyle.font = uiFont(11, QFont::DemiBold);
    pageStyle.foreground = QColor(Qt::white);
    pageStyle.background = StudioTheme::obsidianCard();
    pageStyle.cornerRadius = 7;
    pageStyle.padding = QMargins(10, 5, 10, 5);
    m_pageButton = new PlainButton(QString(), Symbol::qrcode, pageStyle, this);
    m_pageButton->setObjectName(QStringLiteral("pageButton"));
    connect(m_pageButton, &PlainButton::clicked, this, &PopoverHeader::pageButtonClicked);
    statusRow->addWidget(m_pageButton);
    layout->addLayout(statusRow);
}

QString PopoverHeader::statusText(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::unpaired:
        return tr("Not Paired");
    case ConnectionStatus::localReady:
        return tr("Local Wi-Fi");
    case ConnectionStatus::cloudRelay:
        return tr("Cloud Relay");
    case ConnectionStatus::offline:
        return tr("Waiting");
    }
    // The switch returns for every listed status; a value outside them reaches Q_UNREACHABLE,
    // which is undefined behaviour.
    Q_UNREACHABLE();
}

void PopoverHeader::render(const std::optional<PairingConfig>& config, ConnectionStatus status,
                           const QList<HandoffItem>& recentItems, bool showingQR)
{
    m_macName->setText(config ? config->macName : tr("My Computer"));

    // Every status except localReady, including unpaired and offline, is shown on the telemetry
    // bar as the cloud relay.
    const TransportChannel channel = status == ConnectionStatus::localReady
                                         ? TransportChannel::localWifi
                                         : TransportChannel::cloudRelay;
    m_telemetry->setActive(
        channel, recentItems.isEmpty() ? std::nullopt : std::optional(recentItems.first().kind));

    const std::optional<QString> phoneName = config ? config->pairedPhoneName : std::nullopt;
    // A phone counts as known when the pairing names one or when any handoff has arrived, even
    // without a name.
    const bool hasPhone = phoneName || !recentItems.isEmpty();
    const QColor& dot = hasPhone && status == ConnectionStatus::localReady
                            ? StudioTheme::localEmerald()
                            : StudioTheme::relayAmber();
    // With no phone name but some history under cloudRelay, the pill reads "Cloud Relay" in amber;
    // with neither name nor history it reads "Waiting to Pair".
    const QString text = hasPhone ? phoneName.value_or(statusText(status)) : tr("Waiting to Pair");
    m_pill->setStatus(dot, text);

    const QString pageText = showingQR ? tr("History") : tr("Pair Phone");
    // Changed only when the face differs, so repeated renders skip setSymbol's icon lookup and
    // re-layout.
    if (m_pageButton->text() != pageText) {
        m_pageButton->setText(pageText);
        m_pageButton->setSymbol(showingQR ? Symbol::clock : Symbol::qrcode);
    }
}

void PopoverHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole header with the rail colour before the child widgets draw over it.
    painter.fillRect(rect(), StudioTheme::obsidianRail());
}

} // namespace vellumtide
