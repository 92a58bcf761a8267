/*
 * Checks that a BandedScrollBar grabs to exactly the same image as a plain QScrollBar with the
 * same range, page step, value and height: at the top, in the middle, at the end, and with the
 * slider held down. makeBar builds both bars alike, sliderCentre asks the style where the slider
 * is so a press lands on it, and after a release the two images must match again.
 */
#include "views/BandedScrollBar.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace vellumtide;

namespace {

// A bar of the history's height over a range, showing `value`.
template <typename Bar> std::unique_ptr<Bar> makeBar(int value)
{
    // One template sets up both types alike, so any difference in their images comes from the
    // drawing.
    auto bar = std::make_unique<Bar>(Qt::Vertical);
    bar->setRange(0, 900);
    bar->setPageStep(260);
    bar->setValue(value);
    // The bar is 260 pixels high, the same as the page step, and as wide as its size hint.
    bar->resize(bar->sizeHint().width(), 260);
    return bar;
}

QPoint sliderCentre(QScrollBar& bar)
{
    // The option is filled as a scroll bar fills its own, so the style returns the slider's
    // rectangle for the current value.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    option.subControls = QStyle::SC_All;
    return bar.style()
        ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar)
        .center();
}

} // namespace

class TestBandedScrollBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Drawn in bands, the bar must look exactly like the style's own scroll bar: no seams
    // where the bands meet, the same pressed state.
    void looksLikeTheStylesScrollBar_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("pressSlider");
        QTest::newRow("at the top") << 0 << false;
        QTest::newRow("in the middle") << 450 << false;
        QTest::newRow("at the end") << 900 << false;
        QTest::newRow("slider held") << 450 << true;
    }

    void looksLikeTheStylesScrollBar()
    {
        QFETCH(int, value);
        QFETCH(bool, pressSlider);

        auto banded = makeBar<BandedScrollBar>(value);
        auto plain = makeBar<QScrollBar>(value);
        // Taller than two bands, so at least one seam between bands falls inside the image.
        QVERIFY(plain->height() > 2 * BandedScrollBar::bandHeight);
        banded->show();
        plain->show();
        QVERIFY(QTest::qWaitForWindowExposed(banded.get()));
        QVERIFY(QTest::qWaitForWindowExposed(plain.get()));
        if (pressSlider) {
            QTest::mousePress(banded.get(), Qt::LeftButton, {}, sliderCentre(*banded));
            QTest::mousePress(plain.get(), Qt::LeftButton, {}, sliderCentre(*plain));
            // Checks that the press hit the slider, so the comparison covers the pressed look.
            QVERIFY(banded->isSliderDown());
        }
        const QImage expected = plain->grab().toImage();
        const QImage shown = banded->grab().toImage();
        QCOMPARE(shown.size(), expected.size());
        QCOMPARE(shown, expected);

        if (pressSlider) {
            QTest::mouseRelease(banded.get(), Qt::LeftButton, {}, sliderCentre(*banded));
            QTest::mouseRelease(plain.get(), Qt::LeftButton, {}, sliderCentre(*plain));
            // After the release both bars must look alike again, with no pressed state left
            // behind.
            QCOMPARE(banded->grab().toImage(), plain->grab().toImage());
        }
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestBandedScrollBar)
#include "tst_bandedscrollbar.moc"
