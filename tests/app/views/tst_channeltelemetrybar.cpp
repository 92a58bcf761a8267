/*
 * Checks ChannelTelemetryBar's four dots in two ways: as opacities returned by dotOpacities for
 * each channel and kind pairing, and as pixels actually drawn. Each bar is placed in a Stage, a
 * host widget filled with a known ground colour. Each dot's centre pixel is then compared with the
 * dot colour blended over the capsule colour at the expected opacity. The same pixels are checked
 * on a bar built with the values and on one switched to them with setActive. Further cases check
 * the size hint, the dot centres, the capsule's pixels and the accessible name.
 */
#include "support/ColourMatch.h"
#include "views/ChannelTelemetryBar.h"
#include "views/StudioTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

using namespace vellumtide;

using Opacities = std::array<qreal, 4>;
// These declarations let QTest data columns and QFETCH carry the optional channel, the optional
// kind and the four-opacity array.
Q_DECLARE_METATYPE(std::optional<TransportChannel>)
Q_DECLARE_METATYPE(std::optional<HandoffKind>)
Q_DECLARE_METATYPE(Opacities)

namespace {

// The bar sits on the popover's dark header in the program; any known ground will do.
const QColor ground(0x14, 0x19, 0x23);
// The bar's top-left corner inside the host, so every bar-space point is shifted by this before it
// is read from the host's image.
constexpr QPoint barOrigin(10, 6);
// White at 0.08 over the ground, before any dot.
constexpr qreal capsuleAlpha = 0.08;
// Rounding in the two blends, each to 8 bits.
constexpr int tolerance = 2;

// Mixes each channel linearly and returns an opaque colour. With white over the ground at 0.08,
// red is 255 × 0.08 + 20 × 0.92 = 38.8, which rounds to about 39.
QColor blend(const QColor& over, const QColor& under, qreal alpha)
{
    return QColor::fromRgbF(float(over.redF() * alpha + under.redF() * (1 - alpha)),
                            float(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}

// The allowed drift of 2 per channel covers the two 8-bit roundings: the capsule over the ground,
// then the dot over the capsule.
bool near(QRgb actual, const QColor& expected)
{
    return test::coloursNear(actual, expected, tolerance);
}

// Builds the failure text, with both colours as #rrggbb names.
QString describe(QRgb actual, const QColor& expected)
{
    return u"got %1, expected %2"_qs.arg(QColor(actual).name(), expected.name());
}

// A ground of a known colour with one bar on it.
struct Stage
{
    // The unique_ptr is released into a raw pointer, and setParent then makes the host own and
    // delete the bar. The host is 90×30, which holds the 59×17 bar at (10, 6). Filling the Window
    // role with autoFill makes grab show the ground wherever the bar paints nothing.
    explicit Stage(std::unique_ptr<ChannelTelemetryBar> telemetry)
        : bar(telemetry.release())
    {
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, ground);
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        host.resize(90, 30);
        bar->setParent(&host);
        bar->move(barOrigin);
        bar->resize(bar->sizeHint());
    }

    // Renders the host and its child bar off screen. Each call grabs again, so take one shot per
    // state.
    QImage shot() { return host.grab().toImage(); }
    // Truncating the centre picks a pixel. Dot 0 at (11.5, 8.5) becomes (11, 8), which is (21, 14)
    // in the host's image.
    QRgb dotPixel(const QImage& image, int index) const
    {
        const QPointF centre = ChannelTelemetryBar::dotCentre(index);
        // The pixel whose square holds the centre lies wholly inside the 7-pixel circle.
        return image.pixel(barOrigin + QPoint(int(centre.x()), int(centre.y())));
    }

    QWidget host;
    // Non-owning: the host deletes the bar with its children.
    ChannelTelemetryBar* bar;
};

} // namespace

class TestChannelTelemetryBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs an optional channel and an optional kind with the four expected opacities. No
    // channel gives the same local and relay values as local Wi-Fi. Relay gives local 0.35 and
    // relay 1.0. Otp, link and text light the text dot and dim images to 0.4. Screenshot, photo or
    // no kind keep images at 1.0 and text at 0.5.
    void opacities_data()
    {
        QTest::addColumn<std::optional<TransportChannel>>("channel");
        QTest::addColumn<std::optional<HandoffKind>>("kind");
        QTest::addColumn<Opacities>("expected"); // images, local, relay, text

        using C = TransportChannel;
        using K = HandoffKind;
        const std::optional<C> noChannel;
        const std::optional<K> noKind;
        QTest::newRow("both empty") << noChannel << noKind << Opacities{1.0, 1.0, 0.45, 0.5};
        QTest::newRow("screenshot over relay")
            << std::optional(C::cloudRelay) << std::optional(K::screenshot)
            << Opacities{1.0, 0.35, 1.0, 0.5};
        QTest::newRow("otp over local Wi-Fi")
            << std::optional(C::localWifi) << std::optional(K::otp)
            << Opacities{0.4, 1.0, 0.45, 1.0};
        QTest::newRow("photo over local Wi-Fi")
            << std::optional(C::localWifi) << std::optional(K::photo)
            << Opacities{1.0, 1.0, 0.45, 0.5};
        QTest::newRow("link over relay") << std::optional(C::cloudRelay) << std::optional(K::link)
                                         << Opacities{0.4, 0.35, 1.0, 1.0};
        QTest::newRow("text, no channel")
            << noChannel << std::optional(K::text) << Opacities{0.4, 1.0, 0.45, 1.0};
        QTest::newRow("relay, no kind")
            << std::optional(C::cloudRelay) << noKind << Opacities{1.0, 0.35, 1.0, 0.5};
        // Control messages light no content dot.
        QTest::newRow("ping over local Wi-Fi")
            << std::optional(C::localWifi) << std::optional(K::ping)
            << Opacities{0.4, 1.0, 0.45, 0.5};
        QTest::newRow("pong over relay") << std::optional(C::cloudRelay) << std::optional(K::pong)
                                         << Opacities{0.4, 0.35, 1.0, 0.5};
    }

    void opacities()
    {
        QFETCH(std::optional<TransportChannel>, channel);
        QFETCH(std::optional<HandoffKind>, kind);
        QFETCH(Opacities, expected);

        // QCOMPARE on qreal is fuzzy, so the exact table values compare equal even after
        // floating-point arithmetic.
        const Opacities computed = ChannelTelemetryBar::dotOpacities(channel, kind);
        for (std::size_t i = 0; i < 4; ++i)
            QCOMPARE(computed[i], expected[i]);

        // Built with the values, and switched to them from another state: both draw them.
        Stage built(std::make_unique<ChannelTelemetryBar>(channel, kind));
        // Starts from pong over relay, so for most rows setActive has to change what is drawn.
        auto switchedBar =
            std::make_unique<ChannelTelemetryBar>(TransportChannel::cloudRelay, HandoffKind::pong);
        switchedBar->setActive(channel, kind);
        Stage switched(std::move(switchedBar));

        // Same order as the Opacities entries.
        const std::array<QColor, 4> colours{StudioTheme::studioTeal(), StudioTheme::localEmerald(),
                                            StudioTheme::relayAmber(), StudioTheme::slateMuted()};
        const QColor capsule = blend(Qt::white, ground, capsuleAlpha);
        for (Stage* stage : {&built, &switched}) {
            const QImage image = stage->shot();
            for (int i = 0; i < 4; ++i) {
                const auto index = std::size_t(i);
                // Opacity 1.0 gives the theme colour itself; 0.35 leaves 65% of the capsule
                // showing through.
                const QColor wanted = blend(colours[index], capsule, expected[index]);
                const QRgb actual = stage->dotPixel(image, i);
                QVERIFY2(near(actual, wanted),
                         qPrintable(u"dot %1: "_qs.arg(i) + describe(actual, wanted)));
            }
        }
    }

    // Four 7-pixel dots 5 apart, padded 8 and 5, on a capsule of white at 0.08.
    void capsule()
    {
        // Width is 8 + 28 + 15 + 8 = 59 and height is 17. Centres step by 12 (a 7-pixel dot plus a
        // 5-pixel gap) from 11.5, so dot 3 sits at x = 47.5, and y = 5 + 3.5.
        Stage stage(std::make_unique<ChannelTelemetryBar>());
        QCOMPARE(stage.bar->sizeHint(), QSize(8 + 4 * 7 + 3 * 5 + 8, 5 + 7 + 5));
        QCOMPARE(stage.bar->size(), stage.bar->sizeHint());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ChannelTelemetryBar::dotCentre(i), QPointF(8 + 12 * i + 3.5, 8.5));

        // Dot 1 covers x 20 to 27 and dot 2 covers x 32 to 39, so x = 29 falls in the gap. x = 4
        // lies in the 8-pixel padding.
        const QImage image = stage.shot();
        const QColor capsule = blend(Qt::white, ground, capsuleAlpha);
        // Between the second and third dots, and in the left padding: the capsule alone.
        for (const QPoint inside : {QPoint(29, 8), QPoint(4, 8)}) {
            const QRgb actual = image.pixel(barOrigin + inside);
            QVERIFY2(near(actual, capsule), qPrintable(describe(actual, capsule)));
        }
        // The capsule's rounded ends leave the corner to the ground; outside it, the ground.
        for (const QPoint outside : {QPoint(0, 0), QPoint(-2, 8), QPoint(20, -3)}) {
            const QRgb actual = image.pixel(barOrigin + outside);
            QVERIFY2(near(actual, ground), qPrintable(describe(actual, ground)));
        }
    }

    // The name stays the same whatever state the bar is built with. It is checked on the widget
    // and through the accessibility interface.
    void accessibleName()
    {
        ChannelTelemetryBar bar(TransportChannel::localWifi, HandoffKind::photo);
        QCOMPARE(bar.accessibleName(), u"Channel telemetry status"_qs);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), u"Channel telemetry status"_qs);
    }
};

QTEST_MAIN(TestChannelTelemetryBar)
#include "tst_channeltelemetrybar.moc"
