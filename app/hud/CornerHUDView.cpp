#include "hud/CornerHUDView.h"

#include "clipboard/ClipboardService.h"
#include "hud/CardThumbnail.h"
#include "hud/ClampedTextLabel.h"
#include "recognition/VisionOCRService.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

namespace {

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

// The height a card without a file leaves its column of texts: below the 36-high header,
// inside 12 of padding above and below.
constexpr int textRoomWithoutFile = CornerHUDView::heightWithoutFile - 36 - 2 * 12;
constexpr int columnSpacing = 4;

// How many lines of `headline`, at most `wanted`, fit above a line of `subtitle` in that room:
// a desktop font with tall lines gets fewer rather than pushing into the padding.
int headlineLinesThatFit(const QFont& headline, const QFont& subtitle, int wanted)
{
    const int room = textRoomWithoutFile - columnSpacing - QFontMetrics(subtitle).height();
    return std::clamp(room / QFontMetrics(headline).lineSpacing(), 1, wanted);
}

} // namespace

CornerHUDView::CornerHUDView(HandoffItem item, std::function<void()> onDismiss,
                             std::function<void(bool)> onHoverChange, QWidget* parent)
    : CornerHUDView(std::move(item), ArrivalCopy::copied, std::move(onDismiss),
                    std::move(onHoverChange), parent)
{}

CornerHUDView::CornerHUDView(HandoffItem item, ArrivalCopy copy, std::function<void()> onDismiss,
                             std::function<void(bool)> onHoverChange, QWidget* parent)
    : HUDCard(item.channel, item.kind, std::move(onDismiss), std::move(onHoverChange), parent)
    , m_item(std::move(item))
    , m_copy(copy)
{
    setObjectName(QStringLiteral("cornerHUDView"));
    resize(cardWidth, heightFor(m_item));
    buildContent();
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
    // Anything the phone calls a link is handed to the desktop's handler, so only schemes
    // that open a browser or a mail window qualify; file:, javascript:, custom app schemes
    // and the like stay plain text on the clipboard.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") {
        return !url.path().isEmpty();
    }
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void CornerHUDView::buildContent()
{
    QBoxLayout* row = addContentRow();
    QWidget* content = row->parentWidget();
    if (m_item.localFilePath) {
        auto* thumbnail = new CardThumbnail(*m_item.localFilePath, content);
        thumbnail->setObjectName(QStringLiteral("hudThumbnail"));
        row->addWidget(thumbnail, 0, Qt::AlignVCenter);
    }

    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("hudTextColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(columnSpacing);

    QList<PlainButton*> buttons;
    if (m_item.localFilePath) {
        m_ocrButton = new PlainButton(tr("Copy Text"), Symbol::textViewfinder, actionStyle(), this);
        m_ocrButton->setObjectName(QStringLiteral("hudCopyTextButton"));
        connect(m_ocrButton, &PlainButton::clicked, this,
                [this] { runOCR(*m_item.localFilePath); });
        buttons.append(m_ocrButton);
    }
    if (m_item.kind == HandoffKind::link && m_item.text && isOpenableLink(*m_item.text)) {
        auto* open = new PlainButton(tr("Open Link"), std::nullopt, actionStyle(), this);
        open->setObjectName(QStringLiteral("hudOpenLinkButton"));
        connect(open, &PlainButton::clicked, this, &CornerHUDView::openLink);
        buttons.append(open);
    }
    if (m_copy != ArrivalCopy::copied && (m_item.localFilePath || m_item.text)) {
        m_copyButton = new PlainButton(tr("Copy"), Symbol::copy, actionStyle(), this);
        m_copyButton->setObjectName(QStringLiteral("hudCopyButton"));
        connect(m_copyButton, &PlainButton::clicked, this, &CornerHUDView::copyItem);
        buttons.append(m_copyButton);
    }

    // A 108-high card holds two lines of headline and its second line, but not a row of
    // buttons below them as well: its one button goes beside the texts, and only two
    // buttons take a row of their own and leave the headline one line.
    const bool besideTexts = !m_item.localFilePath && buttons.size() == 1;
    const bool rowBelow = !buttons.isEmpty() && !besideTexts;
    addHeadline(columnLayout, rowBelow && !m_item.localFilePath ? 1 : 2);
    row->addWidget(column, 1, Qt::AlignVCenter);

    if (besideTexts) {
        buttons.first()->setParent(content);
        row->addWidget(buttons.first(), 0, Qt::AlignVCenter);
    } else if (rowBelow) {
        auto* actions = new QHBoxLayout;
        actions->setContentsMargins(0, 4, 0, 0);
        actions->setSpacing(8);
        for (PlainButton* button : buttons) {
            button->setParent(column);
            actions->addWidget(button);
        }
        actions->addStretch(1);
        columnLayout->addLayout(actions);
    }
}

void CornerHUDView::addHeadline(QBoxLayout* column, int textLines)
{
    const QColor& ink = StudioTheme::obsidianRail();
    const bool copied = m_copy == ArrivalCopy::copied;
    QWidget* first = nullptr;
    QString second;
    if (m_item.kind == HandoffKind::otp && m_item.text) {
        QFont codeFont = uiFont(24, QFont::Bold, FontDesign::monospaced);
        codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        first = makeLabel(formattedCode(*m_item.text), codeFont, TextColour::fixed(ink), this);
        second = copied ? tr("2FA code copied · Ctrl+V ready") : tr("Code ready · Click Copy");
    } else if (m_item.kind == HandoffKind::link && m_item.text) {
        const QFont font = uiFont(12, QFont::DemiBold);
        const int lines = m_item.localFilePath
                              ? textLines
                              : headlineLinesThatFit(font, uiFont(11, QFont::Normal), textLines);
        first = new ClampedTextLabel(*m_item.text, font, ink, lines, this);
        second = copied ? tr("Link copied to clipboard") : tr("Link received · Click Copy");
    } else if (m_item.text) {
        first = new ClampedTextLabel(*m_item.text, uiFont(12, QFont::Medium), ink, textLines, this);
        second = copied ? tr("Copied · Ctrl+V ready") : tr("Text received · Click Copy");
    } else {
        first = makeLabel(m_item.kind == HandoffKind::screenshot ? tr("Screenshot Ready")
                                                                 : tr("Photo Ready"),
                          uiFont(13, QFont::DemiBold), TextColour::fixed(ink), this);
        second =
            copied ? tr("Copied to clipboard · Drag or Ctrl+V") : tr("Saved · Drag or click Copy");
    }
    if (m_copy == ArrivalCopy::notCopied)
        second = tr("Not copied · Click Copy");
    first->setObjectName(QStringLiteral("hudHeadline"));
    // A screen reader announces the card by these when it shows.
    const auto* label = qobject_cast<QLabel*>(first);
    setAccessibleName(label ? label->text() : first->accessibleName());
    setAccessibleDescription(second);
    const QFont::Weight secondWeight =
        m_item.kind == HandoffKind::otp && m_item.text ? QFont::Medium : QFont::Normal;
    auto* subtitle = makeLabel(second, uiFont(11, secondWeight), TextColour::secondary(), this);
    subtitle->setObjectName(QStringLiteral("hudSubtitle"));
    column->addWidget(first);
    column->addWidget(subtitle);
}

void CornerHUDView::copyItem()
{
    QFuture<bool> copied;
    if (m_item.localFilePath) {
        copied = ClipboardService::copyImage(*m_item.localFilePath);
    } else if (m_item.kind == HandoffKind::otp) {
        copied = ClipboardService::copySecretText(*m_item.text);
    } else {
        copied = ClipboardService::copyText(*m_item.text);
    }
    // Said only once the clipboard has been read back; the card may be gone by then.
    QPointer<PlainButton> button(m_copyButton);
    ClipboardService::whenChecked(copied, this, [button](bool onClipboard) {
        if (button)
            button->setText(onClipboard ? tr("Copied") : tr("Not Copied"));
    });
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
    dismiss();
}

} // namespace vellumtide
