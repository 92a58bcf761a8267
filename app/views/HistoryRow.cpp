/*
 * Builds one history row from a HandoffItem: a thumbnail tile, an elided title above a channel
 * badge and age, and a copy button, laid out left to right. The constructor and setItem both end
 * in showItem, which rewrites the texts and the accessible name from m_item; refreshAge rewords
 * only the age and reports how long that wording holds. A focused row copies on Enter, Return or
 * Space and emits stepRequested for the up and down arrows, which the list turns into a focus
 * move.
 */
#include "views/HistoryRow.h"

#include "clipboard/ClipboardService.h"
#include "model/RawValue.h"
#include "views/Badge.h"
#include "views/CardSurface.h"
#include "views/ElidedLabel.h"
#include "views/FocusRing.h"
#include "views/PlainButton.h"
#include "views/RelativeAge.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/ThumbnailTile.h"
#include "views/Typography.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

constexpr qreal cornerRadius = 10;

QFont titleFont(HandoffKind kind)
{
    // One-time codes get a larger bold monospaced face so the digits read apart; every other kind
    // uses the regular title font.
    return kind == HandoffKind::otp ? uiFont(14, QFont::Bold, FontDesign::monospaced)
                                    : uiFont(12, QFont::DemiBold);
}

BadgeStyle channelBadgeStyle(TransportChannel channel)
{
    // Any channel other than localWifi takes the relay colour; the background is the same colour
    // at 15% alpha, so the badge tints whatever surface it sits on.
    const QColor colour = channel == TransportChannel::localWifi ? StudioTheme::localEmerald()
                                                                 : StudioTheme::relayAmber();
    QColor background = colour;
    background.setAlphaF(0.15f);
    return BadgeStyle{.font = uiFont(9, QFont::Bold, FontDesign::monospaced),
                      .foreground = colour,
                      .background = background,
                      .cornerRadius = 4,
                      .padding = QMargins(5, 1, 5, 1)};
}

} // namespace

HistoryRow::HistoryRow(HandoffItem item, ThumbnailLoader& loader, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    setObjectName(QStringLiteral("historyRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The row is the keyboard's stop in the list: Enter copies, the arrows move on.
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);

    m_tile = new ThumbnailTile(m_item.kind, m_item.localFilePath, loader, this);
    m_tile->setObjectName(QStringLiteral("thumbnailTile"));
    layout->addWidget(m_tile);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    texts->addWidget(m_title);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    // The badge starts without text; showItem fills in LOCAL or RELAY.
    m_badge = new Badge(QString(), channelBadgeStyle(m_item.channel), this);
    m_badge->setObjectName(QStringLiteral("channelBadge"));
    badges->addWidget(m_badge);
    m_age = makeLabel(QString(), uiFont(10, QFont::Normal, FontDesign::monospaced),
                      TextColour::secondary(), this);
    m_age->setObjectName(QStringLiteral("ageLabel"));
    badges->addWidget(m_age);
    badges->addStretch(1);
    texts->addLayout(badges);
    // The texts take the free width, so a long title is cut before the copy button.
    layout->addLayout(texts, 1);

    PlainButtonStyle copyStyle;
    copyStyle.font = uiFont(11);
    copyStyle.foreground = StudioTheme::studioTeal();
    copyStyle.iconPixelSize = 13;
    copyStyle.padding = QMargins(4, 4, 4, 4);
    m_copy = new PlainButton(QString(), Symbol::copy, copyStyle, this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setToolTip(tr("Copy to clipboard"));
    m_copy->setAccessibleName(tr("Copy to clipboard"));
    // Reached through the row itself, so Tab stops once per row.
    m_copy->setFocusPolicy(Qt::NoFocus);
    // Reads m_item at click time, so after setItem the button copies the newer version.
    connect(m_copy, &PlainButton::clicked, this, [this] { copyToClipboard(m_item); });
    layout->addWidget(m_copy);

    showItem();
}

void HistoryRow::setItem(HandoffItem item)
{
    m_item = std::move(item);
    m_tile->setItem(m_item.kind, m_item.localFilePath);
    // The style is recomputed because the new version may have come over the other channel.
    m_badge->setBadgeStyle(channelBadgeStyle(m_item.channel));
    showItem();
}

void HistoryRow::showItem()
{
    m_title->setText(title(m_item));
    m_title->setFont(titleFont(m_item.kind));
    m_badge->setText(m_item.channel == TransportChannel::localWifi ? tr("LOCAL") : tr("RELAY"));
    refreshAge(QDateTime::currentDateTimeUtc());
    setAccessibleName(spokenDescription());
}

std::chrono::seconds HistoryRow::refreshAge(const QDateTime& now)
{
    const QString age = relativeAgeText(m_item.createdAt, now);
    // Only a changed wording touches the label and the accessible name, so a timer tick that
    // changes nothing leaves the row alone.
    if (m_age->text() != age) {
        m_age->setText(age);
        setAccessibleName(spokenDescription());
    }
    // How long the current wording holds; the list takes the smallest over all rows to time the
    // next refresh.
    return relativeAgeTextLasts(m_item.createdAt, now);
}

QString HistoryRow::spokenDescription() const
{
    //: A history row as a screen reader says it: kind, title, channel badge, age.
    return tr("%1, %2, %3, %4")
        .arg(kindName(m_item.kind), title(m_item), m_badge->text(), m_age->text());
}

QString HistoryRow::kindName(HandoffKind kind)
{
    switch (kind) {
    case HandoffKind::screenshot:
        return tr("Screenshot");
    case HandoffKind::photo:
        return tr("Photo");
    case HandoffKind::link:
        return tr("Link");
    case HandoffKind::text:
        return tr("Text");
    case HandoffKind::otp:
        return tr("Code");
    case HandoffKind::ping:
    case HandoffKind::pong:
        break;
    }
    // Ping and pong have no display name and fall back to the kind's raw value, as does any value
    // the switch does not name.
    return rawValue(kind);
}

void HistoryRow::activate()
{
    copyToClipboard(m_item);
}

QString HistoryRow::title(const HandoffItem& item)
{
    if (item.text) {
        // Text wins over the file name, and both win over the kind.
        return *item.text;
    }
    if (item.filename) {
        return *item.filename;
    }
    QString kind = rawValue(item.kind);
    if (!kind.isEmpty()) {
        // Only the first character is upper-cased; an empty kind name comes back empty.
        kind[0] = kind[0].toUpper();
    }
    return kind;
}

void HistoryRow::copyToClipboard(const HandoffItem& item)
{
    // The file path wins: an item with both an image file and text copies the image.
    if (item.localFilePath) {
        ClipboardService::copyImage(*item.localFilePath);
    } else if (item.text) {
        // A code is kept out of clipboard managers' histories, as when it arrived.
        if (item.kind == HandoffKind::otp) {
            ClipboardService::copySecretText(*item.text);
        } else {
            ClipboardService::copyText(*item.text);
        }
    }
}

void HistoryRow::paintEvent(QPaintEvent*)
{
    paintCardSurface(*this, cornerRadius);
    // The ring shows only while the row has focus; the focus handlers below call update so it
    // appears and disappears.
    if (hasFocus()) {
        QPainter painter(this);
        paintFocusRing(painter, QRectF(rect()), cornerRadius, StudioTheme::studioTeal());
    }
}

void HistoryRow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate();
        // Accepting keeps the key from reaching the parent widgets.
        event->accept();
        return;
    case Qt::Key_Up:
        Q_EMIT stepRequested(-1);
        event->accept();
        return;
    case Qt::Key_Down:
        Q_EMIT stepRequested(1);
        event->accept();
        return;
    default:
        // Unhandled keys go to QWidget, which ignores them, so they propagate to parents such as
        // the popover's Escape handling.
        QWidget::keyPressEvent(event);
    }
}

void HistoryRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints so paintEvent adds or drops the focus ring.
    update();
}

void HistoryRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace vellumtide
