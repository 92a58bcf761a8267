#include "hud/CornerHUDView.h"

#include "hud/CardThumbnail.h"
#include "hud/ClampedTextLabel.h"
#include "storage/ClipboardService.h"
#include "storage/VisionOCRService.h"
#include "views/Badge.h"
#include "views/ChannelTelemetryBar.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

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

QColor whiteAt(qreal opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

PlainButtonStyle actionStyle()
{
    PlainButtonStyle style;
    style.font = uiFont(11, QFont::DemiBold);
    style.foreground = QColor(Qt::white);
    style.background = StudioTheme::studioTeal();
    style.cornerRadius = 6;
    style.padding = QMargins(10, 5, 10, 5);
    style.spacing = 4;
    style.iconPixelSize = 10;
    return style;
}

} // namespace

CornerHUDView::CornerHUDView(HandoffItem item, std::function<void()> onDismiss,
                             std::function<void(bool)> onHoverChange, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onDismiss(std::move(onDismiss))
    , m_onHoverChange(std::move(onHoverChange))
{
    setObjectName(QStringLiteral("cornerHUDView"));
    // The card paints its own rounded surface; what lies outside the corners stays clear.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(cardWidth, heightFor(m_item));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = buildHeader();
    layout->addWidget(m_header);
    layout->addWidget(buildContent(), 1);
}

int CornerHUDView::heightFor(const HandoffItem& item)
{
    return item.localFilePath ? heightWithFile : heightWithoutFile;
}

QString CornerHUDView::formattedCode(const QString& code)
{
    if (code.size() != 6) {
        return code;
    }
    return code.left(3) + u' ' + code.right(3);
}

bool CornerHUDView::isOpenableLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

QWidget* CornerHUDView::buildHeader()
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

    const bool relay = m_item.channel == TransportChannel::cloudRelay;
    BadgeStyle badgeStyle;
    badgeStyle.font = uiFont(10, QFont::Bold, FontDesign::monospaced);
    badgeStyle.foreground = relay ? relayBadgeText() : localBadgeText();
    badgeStyle.background = whiteAt(0.08);
    badgeStyle.cornerRadius = 4;
    badgeStyle.padding = QMargins(6, 2, 6, 2);
    auto* badge = new Badge(relay ? tr("RELAY") : tr("LOCAL"), badgeStyle, header);
    badge->setObjectName(QStringLiteral("hudChannelBadge"));
    row->addWidget(badge, 0, Qt::AlignVCenter);

    row->addStretch(1);

    auto* telemetry = new ChannelTelemetryBar(m_item.channel, m_item.kind, header);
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
    connect(close, &PlainButton::clicked, this, [this] {
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QWidget* CornerHUDView::buildContent()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("hudContent"));
    if (StudioTheme::colorScheme(*this) == ColorScheme::dark) {
        // The content row is light in both appearances; a dark desktop's dimmed text colour
        // is a light grey that would vanish on it.
        QPalette light = content->palette();
        QColor dimmed(Qt::black);
        dimmed.setAlphaF(0.5f);
        light.setColor(QPalette::PlaceholderText, dimmed);
        content->setPalette(light);
    }
    auto* row = new QHBoxLayout(content);
    // 12 of padding all round; the items are centred vertically, so where a link with its
    // button is taller than a 108-high card allows, it spreads into the vertical padding
    // instead of being squeezed.
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);

    if (m_item.localFilePath) {
        auto* thumbnail = new CardThumbnail(*m_item.localFilePath, content);
        thumbnail->setObjectName(QStringLiteral("hudThumbnail"));
        row->addWidget(thumbnail, 0, Qt::AlignVCenter);
    }

    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("hudTextColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(4);
    addHeadline(columnLayout);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(8);
    if (m_item.localFilePath) {
        m_ocrButton =
            new PlainButton(tr("Copy Text"), Symbol::textViewfinder, actionStyle(), column);
        m_ocrButton->setObjectName(QStringLiteral("hudCopyTextButton"));
        connect(m_ocrButton, &PlainButton::clicked, this,
                [this] { runOCR(*m_item.localFilePath); });
        actions->addWidget(m_ocrButton);
    }
    if (m_item.kind == HandoffKind::link && m_item.text && isOpenableLink(*m_item.text)) {
        auto* open = new PlainButton(tr("Open Link"), std::nullopt, actionStyle(), column);
        open->setObjectName(QStringLiteral("hudOpenLinkButton"));
        connect(open, &PlainButton::clicked, this, &CornerHUDView::openLink);
        actions->addWidget(open);
    }
    if (!actions->isEmpty()) {
        actions->addStretch(1);
        columnLayout->addLayout(actions);
    } else {
        delete actions;
    }

    row->addWidget(column, 1, Qt::AlignVCenter);
    return content;
}

void CornerHUDView::addHeadline(QBoxLayout* column)
{
    const QColor& ink = StudioTheme::obsidianRail();
    QWidget* first = nullptr;
    QString second;
    if (m_item.kind == HandoffKind::otp && m_item.text) {
        QFont codeFont = uiFont(24, QFont::Bold, FontDesign::monospaced);
        codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        first = makeLabel(formattedCode(*m_item.text), codeFont, TextColour::fixed(ink), this);
        second = tr("2FA code copied · Ctrl+V ready");
    } else if (m_item.kind == HandoffKind::link && m_item.text) {
        // Without a thumbnail row the card is 108 high: above an "Open Link" button there is
        // room for one line of the link.
        const int lines = m_item.localFilePath || !isOpenableLink(*m_item.text) ? 2 : 1;
        first = new ClampedTextLabel(*m_item.text, uiFont(12, QFont::DemiBold), ink, lines, this);
        second = tr("Link copied to clipboard");
    } else if (m_item.text) {
        first = new ClampedTextLabel(*m_item.text, uiFont(12, QFont::Medium), ink, 2, this);
        second = tr("Copied · Ctrl+V ready");
    } else {
        first = makeLabel(m_item.kind == HandoffKind::screenshot ? tr("Screenshot Ready")
                                                                 : tr("Photo Ready"),
                          uiFont(13, QFont::DemiBold), TextColour::fixed(ink), this);
        second = tr("Copied to clipboard · Drag or Ctrl+V");
    }
    first->setObjectName(QStringLiteral("hudHeadline"));
    const QFont::Weight secondWeight =
        m_item.kind == HandoffKind::otp && m_item.text ? QFont::Medium : QFont::Normal;
    auto* subtitle = makeLabel(second, uiFont(11, secondWeight), TextColour::secondary(), this);
    subtitle->setObjectName(QStringLiteral("hudSubtitle"));
    column->addWidget(first);
    column->addWidget(subtitle);
}

void CornerHUDView::runOCR(const QString& path)
{
    m_ocrButton->setEnabled(false);
    m_ocrButton->setText(tr("Reading…"));
    // The result is copied even when the card has gone by then, so the continuation runs in
    // the application's context and only looks the button up through a guarded pointer.
    QPointer<PlainButton> button(m_ocrButton);
    VisionOCRService::recognizeText(path).then(QCoreApplication::instance(),
                                               [button](const Result<QString, Error>& result) {
                                                   QString state;
                                                   if (!result) {
                                                       state = tr("OCR Failed");
                                                   } else if (result.value().isEmpty()) {
                                                       state = tr("No Text Found");
                                                   } else {
                                                       ClipboardService::copyText(result.value());
                                                       state = tr("Text Copied");
                                                   }
                                                   if (button) {
                                                       button->setText(state);
                                                       button->setEnabled(true);
                                                   }
                                               });
}

void CornerHUDView::openLink()
{
    QDesktopServices::openUrl(QUrl(*m_item.text, QUrl::StrictMode));
    if (m_onDismiss) {
        m_onDismiss();
    }
}

void CornerHUDView::reportHover(bool hovering)
{
    if (hovering == m_hovering) {
        return;
    }
    m_hovering = hovering;
    if (m_onHoverChange) {
        m_onHoverChange(hovering);
    }
}

void CornerHUDView::enterEvent(QEnterEvent* event)
{
    reportHover(true);
    QWidget::enterEvent(event);
}

void CornerHUDView::leaveEvent(QEvent* event)
{
    reportHover(false);
    QWidget::leaveEvent(event);
}

void CornerHUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);

    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(rect(), StudioTheme::matLight());
    painter.fillRect(QRect(0, 0, width(), m_header->geometry().bottom() + 1),
                     StudioTheme::obsidianRail());
    painter.restore();

    QColor outline(Qt::black);
    outline.setAlphaF(0.14f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

} // namespace vellumtide
