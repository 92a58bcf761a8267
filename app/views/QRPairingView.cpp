#include "views/QRPairingView.h"

#include "views/PlainButton.h"
#include "views/QRCodeImage.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

constexpr int quietZoneModules = 4;

// The white rounded block that carries the symbol; the symbol keeps hard module edges.
class QRCodeBlock final : public QWidget
{
public:
    QRCodeBlock(QImage symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
    {
        const int side = QRPairingView::symbolSide + 2 * QRPairingView::blockPadding;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(outline, 12, 12);
        painter.fillPath(shape, Qt::white);
        painter.setPen(QPen(StudioTheme::hairlineLight(), 1));
        painter.drawPath(shape);

        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QRect target(QRPairingView::blockPadding, QRPairingView::blockPadding,
                           QRPairingView::symbolSide, QRPairingView::symbolSide);
        painter.drawImage(target, m_symbol);
    }

private:
    QImage m_symbol;
};

} // namespace

std::optional<QImage> QRPairingView::symbolImage(const QByteArray& message)
{
    const std::optional<QRCodeImage> code = QRCodeImage::encode(message);
    if (!code) {
        return std::nullopt;
    }
    // With m white modules inside the image, a module is symbolSide / (n + 2m) points wide,
    // and the white around the symbol is m modules plus the padding. Take the smallest m
    // for which that reaches the quiet zone.
    const int n = code->modules();
    int margin = 0;
    while (margin < quietZoneModules &&
           blockPadding * (n + 2 * margin) < (quietZoneModules - margin) * symbolSide) {
        ++margin;
    }
    return code->toImage(pixelsPerModule, margin);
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
        layout->addWidget(block, 0, Qt::AlignHCenter);
    }

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* macName =
        makeLabel(m_config.macName, uiFont(12, QFont::DemiBold), TextColour::primary(), this);
    macName->setObjectName(QStringLiteral("macNameLabel"));
    auto* pairHash =
        makeLabel(tr("E2EE Key · Pair ") + m_config.pairHash(),
                  uiFont(11, QFont::Normal, FontDesign::monospaced), TextColour::secondary(), this);
    pairHash->setObjectName(QStringLiteral("pairHashLabel"));
    names->addWidget(macName, 0, Qt::AlignHCenter);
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
}

} // namespace vellumtide
