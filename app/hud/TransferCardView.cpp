/*
 * Builds a content row of icon, headline, size line and progress bar, and keeps them in step with
 * two pieces of state: the received byte count and the failed flag. Every change goes through
 * refresh, which rewrites both texts, the accessible name and description, the bar's fraction and
 * colour, and retints the icon only when the accent changes. Counts are kept in envelope bytes;
 * payloadBytes converts them only for display.
 */
#include "hud/TransferCardView.h"

#include "hud/TransferProgressBar.h"
#include "views/Icons.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>

#include <algorithm>

namespace vellumtide {

namespace {

constexpr int iconPixelSize = 28;

// SI units count in thousands with one decimal: 12345678 bytes shows as about 12.3 MB.
QString humanSize(const QLocale& locale, qint64 bytes)
{
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

TransferCardView::TransferCardView(qint64 expectedBytes, TransportChannel channel,
                                   std::function<void()> onDismiss,
                                   std::function<void(bool)> onHoverChange, QWidget* parent)
    : HUDCard(channel, std::nullopt, std::move(onDismiss), std::move(onHoverChange), parent)
    , m_expectedBytes(std::max<qint64>(expectedBytes, 0))
{
    setObjectName(QStringLiteral("transferCardView"));
    resize(cardWidth, cardHeight);

    QBoxLayout* row = addContentRow();
    // The content widget made by addContentRow owns the row, so it is taken as parent for the
    // children.
    QWidget* content = row->parentWidget();

    m_icon = new QLabel(content);
    m_icon->setObjectName(QStringLiteral("transferIcon"));
    m_icon->setFixedSize(iconPixelSize, iconPixelSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("transferTextColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(4);
    m_headline = makeLabel(QString(), uiFont(13, QFont::DemiBold),
                           TextColour::fixed(StudioTheme::obsidianRail()), column);
    m_headline->setObjectName(QStringLiteral("transferHeadline"));
    m_size = makeLabel(QString(), uiFont(11, QFont::Normal), TextColour::secondary(), column);
    m_size->setObjectName(QStringLiteral("transferSize"));
    m_bar = new TransferProgressBar(column);
    m_bar->setObjectName(QStringLiteral("transferProgressBar"));
    columnLayout->addWidget(m_headline);
    columnLayout->addWidget(m_size);
    columnLayout->addSpacing(4);
    columnLayout->addWidget(m_bar);
    row->addWidget(column, 1, Qt::AlignVCenter);

    // The first refresh fills in the texts; m_iconColour starts invalid, so the icon is always
    // drawn here.
    refresh();
}

void TransferCardView::setReceivedBytes(qint64 bytes)
{
    // After failure, counts are ignored, so the bar stays where it stopped.
    if (m_failed || bytes == m_receivedBytes) {
        return;
    }
    // Expected 1000 and a reported 1200 store 1000.
    m_receivedBytes = std::clamp<qint64>(bytes, 0, m_expectedBytes);
    refresh();
}

void TransferCardView::markFailed()
{
    m_failed = true;
    refresh();
}

QString TransferCardView::sizeText() const
{
    return tr("%1 of %2")
        .arg(humanSize(locale(), payloadBytes(m_receivedBytes)),
             humanSize(locale(), payloadBytes(m_expectedBytes)));
}

// Dividing first keeps the intermediate small: 10 gives 10/4*3 = 6 plus 2*3/4 = 1, so 7, the same
// as 10*3/4 rounded down.
qint64 TransferCardView::payloadBytes(qint64 envelopeBytes)
{
    // Split so that no size near the type's limit overflows.
    return envelopeBytes / 4 * 3 + envelopeBytes % 4 * 3 / 4;
}

void TransferCardView::refresh()
{
    m_headline->setText(m_failed ? tr("Transfer failed") : tr("Receiving…"));
    m_size->setText(sizeText());
    setAccessibleName(m_headline->text());
    setAccessibleDescription(m_size->text());
    // With no expected size the bar shows empty instead of dividing by zero.
    m_bar->setFraction(m_expectedBytes > 0 ? qreal(m_receivedBytes) / qreal(m_expectedBytes) : 0.0);
    const QColor& accent = m_failed ? StudioTheme::slateMuted() : StudioTheme::studioTeal();
    m_bar->setFillColour(accent);
    // Skips rebuilding the pixmap on every byte count while the colour is unchanged.
    if (m_iconColour != accent) {
        m_iconColour = accent;
        m_icon->setPixmap(
            Icons::tinted(Symbol::phoneToComputer, iconPixelSize, accent, devicePixelRatioF()));
    }
}

} // namespace vellumtide
