/*
 * Checks the theme's fixed colours, how a palette's window colour is judged light or dark, and
 * whether a MatSurface follows the application palette as it changes. Each colour row gives
 * fractional components and a hex name, and colours() checks that the QColor holds exactly the
 * 8-bit values those fractions round to. Each colorScheme row sends one window colour through both
 * the palette overload and the widget overload. The last test swaps the application palette
 * through scoped objects and reads a pixel both from an offscreen grab and from the screen.
 */
#include "support/ScopedPalette.h"
#include "views/MatSurface.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cmath>

using namespace vellumtide;
using test::ScopedPalette;

namespace {

// The 8-bit form of one colour component given as a fraction.
int eightBit(double component)
{
    // std::lround rounds halves away from zero, so 0.078 * 255 = 19.89 gives 20 (0x14), the first
    // pair of "#141923".
    return int(std::lround(component * 255.0));
}

QRgb onScreen(const QWidget& widget, QPoint at)
{
    // Reads what the screen shows for the window. This differs from QWidget::grab, which renders
    // the widget again, so it tells whether a repaint actually reached the screen.
    return widget.screen()->grabWindow(widget.winId()).toImage().pixel(at);
}

} // namespace

class TestStudioTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void colours_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("red");
        QTest::addColumn<double>("green");
        QTest::addColumn<double>("blue");
        QTest::addColumn<QString>("hex");

        // The named colours: their components and the 8-bit forms those round to.
        QTest::newRow("obsidianRail")
            << StudioTheme::obsidianRail() << 0.078 << 0.098 << 0.137 << u"#141923"_qs;
        QTest::newRow("obsidianCard")
            << StudioTheme::obsidianCard() << 0.129 << 0.157 << 0.212 << u"#212836"_qs;
        QTest::newRow("matLight") << StudioTheme::matLight() << 0.965 << 0.969 << 0.976
                                  << u"#f6f7f9"_qs;
        QTest::newRow("matDark") << StudioTheme::matDark() << 0.067 << 0.075 << 0.094
                                 << u"#111318"_qs;
        QTest::newRow("studioTeal")
            << StudioTheme::studioTeal() << 0.051 << 0.58 << 0.533 << u"#0d9488"_qs;
        QTest::newRow("localEmerald")
            << StudioTheme::localEmerald() << 0.02 << 0.588 << 0.412 << u"#059669"_qs;
        QTest::newRow("relayAmber")
            << StudioTheme::relayAmber() << 0.851 << 0.467 << 0.024 << u"#d97706"_qs;
        QTest::newRow("slateMuted")
            << StudioTheme::slateMuted() << 0.58 << 0.639 << 0.722 << u"#94a3b8"_qs;
        QTest::newRow("hairlineLight")
            << StudioTheme::hairlineLight() << 0.886 << 0.906 << 0.933 << u"#e2e7ee"_qs;
        QTest::newRow("hairlineDark")
            << StudioTheme::hairlineDark() << 0.176 << 0.212 << 0.275 << u"#2d3646"_qs;

        // The colours of the appearance; anything but dark counts as light.
        const auto light = ColorScheme::light;
        // Each rows for matBackground and hairline repeats the values of the named colour it
        // should match for that scheme, so a swapped pair fails.
        const auto dark = ColorScheme::dark;
        QTest::newRow("matBackground dark")
            << StudioTheme::matBackground(dark) << 0.067 << 0.075 << 0.094 << u"#111318"_qs;
        QTest::newRow("matBackground light")
            << StudioTheme::matBackground(light) << 0.965 << 0.969 << 0.976 << u"#f6f7f9"_qs;
        QTest::newRow("cardBackground dark")
            << StudioTheme::cardBackground(dark) << 0.106 << 0.122 << 0.157 << u"#1b1f28"_qs;
        // Pure white, not matLight.
        QTest::newRow("cardBackground light")
            << StudioTheme::cardBackground(light) << 1.0 << 1.0 << 1.0 << u"#ffffff"_qs;
        QTest::newRow("hairline dark")
            << StudioTheme::hairline(dark) << 0.176 << 0.212 << 0.275 << u"#2d3646"_qs;
        QTest::newRow("hairline light")
            << StudioTheme::hairline(light) << 0.886 << 0.906 << 0.933 << u"#e2e7ee"_qs;
    }

    void colours()
    {
        QFETCH(QColor, colour);
        QFETCH(double, red);
        QFETCH(double, green);
        QFETCH(double, blue);
        QFETCH(QString, hex);

        QVERIFY(colour.isValid());
        QCOMPARE(colour, colour.toRgb()); // stored as 8-bit RGB already
        QCOMPARE(colour.alpha(), 255);
        QCOMPARE(colour.name(), hex);
        QCOMPARE(colour.red(), eightBit(red));
        QCOMPARE(colour.green(), eightBit(green));
        QCOMPARE(colour.blue(), eightBit(blue));
    }

    void namedColoursAreMadeOnce()
    {
        // The test compares addresses, not values. Each call has to return a reference to the same
        // stored object.
        QCOMPARE(&StudioTheme::studioTeal(), &StudioTheme::studioTeal());
        QCOMPARE(&StudioTheme::matDark(), &StudioTheme::matDark());
    }

    void colorScheme_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<ColorScheme>("expected");

        QTest::newRow("white") << QColor(Qt::white) << ColorScheme::light;
        QTest::newRow("light grey desktop") << QColor(0xF6, 0xF5, 0xF4) << ColorScheme::light;
        QTest::newRow("dark grey desktop") << QColor(0x20, 0x23, 0x26) << ColorScheme::dark;
        QTest::newRow("black") << QColor(Qt::black) << ColorScheme::dark;
        // Lightness exactly around one half: 128/255 is above it, 127/255 below.
        QTest::newRow("grey 128") << QColor(128, 128, 128) << ColorScheme::light;
        QTest::newRow("grey 127") << QColor(127, 127, 127) << ColorScheme::dark;
        // Lightness of a saturated colour is the mean of its strongest and weakest component.
        QTest::newRow("navy") << QColor(0, 0, 0x80) << ColorScheme::dark;
        QTest::newRow("yellow") << QColor(0xFF, 0xFF, 0) << ColorScheme::light;
    }

    void colorScheme()
    {
        QFETCH(QColor, window);
        QFETCH(ColorScheme, expected);

        QPalette palette;
        palette.setColor(QPalette::Window, window);
        QCOMPARE(StudioTheme::colorScheme(palette), expected);

        QWidget widget;
        widget.setPalette(palette);
        // The same row goes through the widget overload, so both overloads must judge the window
        // colour alike.
        QCOMPARE(StudioTheme::colorScheme(widget), expected);
    }

    // A body built under a light desktop repaints in the dark colours once the desktop's
    // palette turns dark, and back again.
    void appearanceFollowsApplicationPalette()
    {
        // Before show() the grab renders offscreen, so the first check covers the paint path
        // alone. The screen checks follow once the window is exposed.
        const ScopedPalette light(ScopedPalette::withWindow(QColor(0xEF, 0xEF, 0xEF)));
        QWidget window;
        window.resize(64, 48);
        auto* surface = new MatSurface(&window);
        surface->setGeometry(8, 8, 48, 32);
        const QPoint inside(24, 16);
        QCOMPARE(surface->grab().toImage().pixel(inside), StudioTheme::matLight().rgb());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The check is retried because the window can be reported exposed before the painted frame
        // reaches the screen.
        QTRY_COMPARE(onScreen(window, surface->pos() + inside), StudioTheme::matLight().rgb());

        {
            const ScopedPalette dark(ScopedPalette::withWindow(QColor(0x2A, 0x2E, 0x32)));
            // The scheme is polled, not read once, because the palette change reaches the widget
            // through events.
            QTRY_COMPARE(StudioTheme::colorScheme(*surface), ColorScheme::dark);
            // grab renders on demand, so once the scheme reads dark, an offscreen render must
            // already use matDark. The screen check that follows shows the surface also repainted
            // without being asked.
            QCOMPARE(surface->grab().toImage().pixel(inside), StudioTheme::matDark().rgb());
            // Repainted on screen by itself, without anyone asking.
            QTRY_COMPARE(onScreen(window, surface->pos() + inside), StudioTheme::matDark().rgb());
        }

        // Leaving the block ends the dark palette's scope. Both the scheme and the pixel on screen
        // are expected to return to the light colours.
        QTRY_COMPARE(StudioTheme::colorScheme(*surface), ColorScheme::light);
        QTRY_COMPARE(onScreen(window, surface->pos() + inside), StudioTheme::matLight().rgb());
    }
};

QTEST_MAIN(TestStudioTheme)
#include "tst_studiotheme.moc"
