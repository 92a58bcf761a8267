#include "views/QRPairingView.h"

#include "crypto/PairingKey.h"
#include "views/PlainButton.h"
#include "views/QRCodeBlock.h"
#include "views/QRCodeImage.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

// A scanner finds the symbol only with four modules of white all round it.
constexpr int quietZoneModules = 4;
// Space either side of the "Done" text inside its bezel.
constexpr int doneButtonTextMargin = 12;

} // namespace

int QRPairingView::marginModules(int modules)
{
    // With m white modules inside the image, a module is symbolSide / (n + 2m) pixels wide
    // and the white around the symbol is the block's padding plus m modules. The smallest m
    // for which that reaches the quiet zone: padding * (n + 2m) >= (4 - m) * symbolSide.
    const int side = QRCodeBlock::symbolSide;
    const int padding = QRCodeBlock::padding;
    int margin = 0;
    while (margin < quietZoneModules &&
           padding * (modules + 2 * margin) < (quietZoneModules - margin) * side) {
        ++margin;
    }
    return margin;
}

std::optional<QImage> QRPairingView::symbolImage(const QByteArray& message)
{
    const std::optional<QRCodeImage> code = QRCodeImage::encode(message);
    if (!code) {
        return std::nullopt;
    }
    return code->toImage(pixelsPerModule, marginModules(code->modules()));
}

QRPairingView::QRPairingView(PairingConfig config, std::function<void()> onRegenerate,
                             std::function<void()> onDone, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_onRegenerate(std::move(onRegenerate))
    , m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("qrPairingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(16, 16, 16, 16);
    // The stack keeps its natural height, centred in whatever height the page is given.
    layout->addStretch(1);

    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title =
        makeLabel(tr("Pair Android Phone"), uiFont(14, QFont::Bold), TextColour::primary(), this);
    title->setObjectName(QStringLiteral("pairTitle"));
    auto* subtitle = makeLabel(tr("Open Vellumtide on Android → + Pair Mac"), uiFont(11),
                               TextColour::secondary(), this);
    subtitle->setObjectName(QStringLiteral("pairSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    titleRow->addLayout(titles);
    titleRow->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFont(uiFont(11));
    done->setAutoDefault(false);
    // A small control: as wide as its text needs, not the style's standard button width,
    // which would push the title row past the popover's width.
    done->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    done->setFixedWidth(QFontMetrics(done->font()).horizontalAdvance(done->text()) +
                        2 * doneButtonTextMargin);
    connect(done, &QPushButton::clicked, this, [this] {
        if (m_onDone) {
            m_onDone();
        }
    });
    titleRow->addWidget(done);
    layout->addLayout(titleRow);

    if (std::optional<QImage> symbol = symbolImage(m_config.toJson())) {
        auto* block = new QRCodeBlock(std::move(*symbol), this);
        block->setObjectName(QStringLiteral("qrBlock"));
        block->setAccessibleName(tr("Pairing QR code"));
        block->setAccessibleDescription(tr("Pairing code for %1").arg(m_config.macName));
        layout->addWidget(block, 0, Qt::AlignHCenter);
    }

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* macName =
        makeLabel(m_config.macName, uiFont(12, QFont::DemiBold), TextColour::primary(), this);
    macName->setObjectName(QStringLiteral("macNameLabel"));
    // A long computer name wraps (or, without a break, is cut) instead of widening the page
    // past the popover: the label takes the stack's width and centres its lines in it.
    macName->setWordWrap(true);
    macName->setAlignment(Qt::AlignHCenter);
    macName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* pairHash =
        makeLabel(tr("E2EE Key · Pair %1").arg(pairHashOf(m_config)),
                  uiFont(11, QFont::Normal, FontDesign::monospaced), TextColour::secondary(), this);
    pairHash->setObjectName(QStringLiteral("pairHashLabel"));
    names->addWidget(macName);
    names->addWidget(pairHash, 0, Qt::AlignHCenter);
    layout->addLayout(names);

    PlainButtonStyle rotateStyle;
    rotateStyle.font = uiFont(11, QFont::Medium);
    rotateStyle.foreground = StudioTheme::studioTeal();
    auto* rotate = new PlainButton(tr("Rotate Pairing Key"), std::nullopt, rotateStyle, this);
    rotate->setObjectName(QStringLiteral("rotateButton"));
    connect(rotate, &PlainButton::clicked, this, [this] {
        if (m_onRegenerate) {
            m_onRegenerate();
        }
    });
    layout->addWidget(rotate, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace vellumtide
