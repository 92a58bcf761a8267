/*
 * Builds the frame every corner card shares: a dark header row with the product name, a channel
 * badge, the telemetry bar and a close button, stacked in a zero-margin vertical layout above the
 * content rows that subclasses add through addContentRow. The close button and subclasses both end
 * in dismiss, which only calls the owner's callback. Enter and leave events pass through
 * reportHover, which forwards real changes only. paintEvent fills the rounded shape light, then
 * paints dark down to the header's current bottom edge, so it follows the header's height on every
 * paint.
 */
#include "hud/HUDCard.h"

#include "views/Badge.h"
#include "views/ChannelTelemetryBar.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

// Text colour of the LOCAL badge; the static is built on first call and handed out by reference.
const QColor& localBadgeText()
{
    static const QColor colour = QColor::fromRgbF(0.2f, 0.83f, 0.6f);
    return colour;
}

const QColor& relayBadgeText()
{
    static const QColor colour = QColor::fromRgbF(0.98f, 0.75f, 0.14f);
    return colour;
}

// Plain white with an alpha; the badge background uses it at 0.08.
QColor whiteAt(qreal opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

HUDCard::HUDCard(TransportChannel channel, std::optional<HandoffKind> kind,
                 std::function<void()> onDismiss, std::function<void(bool)> onHoverChange,
                 QWidget* parent)
    : QWidget(parent)
    , m_onDismiss(std::move(onDismiss))
    , m_onHoverChange(std::move(onHoverChange))
{
    // The card paints its own rounded surface; what lies outside the corners stays clear.
    setAttribute(Qt::WA_TranslucentBackground);
    // The header is added first, so it sits on top: content rows added later by subclasses always
    // stack below it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // No gap between header and content, so the dark fill in paintEvent ends exactly where the
    // light content row begins.
    m_layout->setSpacing(0);
    m_header = buildHeader(channel, kind);
    m_layout->addWidget(m_header);
}

QWidget* HUDCard::buildHeader(TransportChannel channel, std::optional<HandoffKind> kind)
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("hudHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    auto* name = makeLabel(tr("Vellumtide"), uiFont(12, QFont::Bold),
                           TextColour::fixed(QColor(Qt::white)), header);
    name->setObjectName(QStringLiteral("hudProductName"));
    row->addWidget(name, 0, Qt::AlignVCenter);

    // Only cloudRelay gets the RELAY badge and its colour; every other channel is labelled LOCAL.
    const bool relay = channel == TransportChannel::cloudRelay;
    BadgeStyle badgeStyle;
    badgeStyle.font = uiFont(10, QFont::Bold, FontDesign::monospaced);
    badgeStyle.foreground = relay ? relayBadgeText() : localBadgeText();
    badgeStyle.background = whiteAt(0.08);
    badgeStyle.cornerRadius = 4;
    badgeStyle.padding = QMargins(6, 2, 6, 2);
    auto* badge = new Badge(relay ? tr("RELAY") : tr("LOCAL"), badgeStyle, header);
    badge->setObjectName(QStringLiteral("hudChannelBadge"));
    row->addWidget(badge, 0, Qt::AlignVCenter);

    // The stretch pushes the telemetry bar and close button to the right edge.
    row->addStretch(1);

    auto* telemetry = new ChannelTelemetryBar(channel, kind, header);
    telemetry->setObjectName(QStringLiteral("hudTelemetryBar"));
    row->addWidget(telemetry, 0, Qt::AlignVCenter);

    PlainButtonStyle closeStyle;
    closeStyle.font = uiFont(10, QFont::Bold);
    closeStyle.foreground = StudioTheme::slateMuted();
    closeStyle.iconPixelSize = 10;
    closeStyle.padding = QMargins(5, 5, 5, 5);
    auto* close = new PlainButton(QString(), Symbol::close, closeStyle, header);
    close->setObjectName(QStringLiteral("hudCloseButton"));
    close->setAccessibleName(tr("Close"));
    close->setToolTip(tr("Close"));
    close->setFixedSize(20, 20);
    // Clicking only calls the owner's dismiss callback; the card neither hides nor deletes itself
    // here.
    connect(close, &PlainButton::clicked, this, &HUDCard::dismiss);
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QBoxLayout* HUDCard::addContentRow()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("hudContent"));
    // The content row is light in both appearances, and so are its text colours.
    StudioTheme::applyTextColours(*content, ColorScheme::light);
    auto* row = new QHBoxLayout(content);
    // 12 of padding all round; the items are centred vertically, so where content is taller
    // than a 108-high card allows, it spreads into the vertical padding instead of being
    // squeezed.
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    // Stretch factor 1 gives the content row all the height left over; the header keeps its size
    // hint.
    m_layout->addWidget(content, 1);
    return row;
}

void HUDCard::dismiss()
{
    // An empty callback is allowed and makes closing do nothing.
    if (m_onDismiss) {
        m_onDismiss();
    }
}

void HUDCard::reportHover(bool hovering)
{
    // Two enters without a leave between them reach the owner as one report.
    if (hovering == m_hovering) {
        return;
    }
    m_hovering = hovering;
    if (m_onHoverChange) {
        m_onHoverChange(hovering);
    }
}

void HUDCard::enterEvent(QEnterEvent* event)
{
    reportHover(true);
    QWidget::enterEvent(event);
}

void HUDCard::leaveEvent(QEvent* event)
{
    reportHover(false);
    QWidget::leaveEvent(event);
}

void HUDCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not cut off at the
    // widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);

    // Save and restore keep the clip to the fills; the outline stroked afterwards is drawn
    // unclipped.
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(rect(), StudioTheme::matLight());
    // QRect's bottom is inclusive, hence +1: a header at y 0 with height 36 has bottom 35, and the
    // dark fill covers rows 0 to 35.
    painter.fillRect(QRect(0, 0, width(), m_header->geometry().bottom() + 1),
                     StudioTheme::obsidianRail());
    painter.restore();

    QColor outline(Qt::black);
    outline.setAlphaF(0.14f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

} // namespace vellumtide
