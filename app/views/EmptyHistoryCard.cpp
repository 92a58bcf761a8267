/*
 * Builds the card the history shows while it is empty: a dimmed phone-to-computer symbol above a
 * heading and a hint, centred in one vertical column and painted on a rounded card surface. The
 * symbol widget reads the palette's placeholder colour on every paint, so it follows a palette
 * switch without keeping any colour itself.
 */
#include "views/EmptyHistoryCard.h"

#include "views/CardSurface.h"
#include "views/Icons.h"
#include "views/StudioTheme.h"
#include "views/TextStyle.h"
#include "views/Typography.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellumtide {

namespace {

constexpr qreal cornerRadius = 10;
constexpr int symbolPixels = 20;

// A symbol in the dimmed text colour, read at paint time so it follows the palette.
class DimmedSymbol final : public QWidget
{
public:
    DimmedSymbol(Symbol symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
    {
        // Fixed to the pixmap's logical size, so the layout centres exactly what is drawn and
        // never stretches the widget.
        setFixedSize(symbolPixels, symbolPixels);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Passing the device pixel ratio makes Icons::tinted render at device resolution; its
        // cache then serves every later paint at this size, colour and ratio.
        painter.drawPixmap(0, 0,
                           Icons::tinted(m_symbol, symbolPixels,
                                         palette().color(QPalette::PlaceholderText),
                                         devicePixelRatioF()));
    }

private:
    Symbol m_symbol;
};

} // namespace

EmptyHistoryCard::EmptyHistoryCard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyHistoryCard"));
    // Expanding width and fixed height: the card spans the list's width but keeps just the height
    // its three lines need.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 24, 12, 24);
    layout->setSpacing(6);

    auto* symbol = new DimmedSymbol(Symbol::phoneToComputer, this);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* heading = makeLabel(tr("Take a screenshot on Android"), uiFont(12, QFont::DemiBold),
                              TextColour::primary(), this);
    heading->setObjectName(QStringLiteral("emptyHeading"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto* hint = makeLabel(tr("It will land straight on your clipboard."), uiFont(11),
                           TextColour::secondary(), this);
    hint->setObjectName(QStringLiteral("emptyHint"));
    layout->addWidget(hint, 0, Qt::AlignHCenter);
}

void EmptyHistoryCard::paintEvent(QPaintEvent*)
{
    paintCardSurface(*this, cornerRadius);
}

} // namespace vellumtide
