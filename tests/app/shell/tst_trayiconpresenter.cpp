// The tray icon's look and tooltip, on the palettes a desktop may hand the program.
#include "shell/StatusNotifierHost.h"
#include "shell/TrayIconPresenter.h"
#include "support/ColourMatch.h"
#include "support/ScopedPalette.h"
#include "support/TrayWatcher.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace vellumtide;
using test::ScopedPalette;

namespace {

// The strongest contrast of the icon's pixels, drawn at a panel's size on `panel`.
double iconContrast(const QIcon& icon, const QColor& panel)
{
    // The icon is drawn 22 pixels square on an opaque RGB32 canvas filled with the panel colour,
    // so its transparent parts show the panel. Each pixel's contrast with the panel is measured
    // and the highest is kept. It starts at 1.0, the ratio of a colour to itself, so an icon that
    // paints nothing scores 1.0 and fails the 3.0 checks.
    constexpr int side = 22;
    QImage canvas(side, side, QImage::Format_RGB32);
    canvas.fill(panel);
    {
        // The painter is scoped so that it has finished drawing before the pixels are read.
        QPainter painter(&canvas);
        icon.paint(&painter, canvas.rect());
    }
    double best = 1.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            best = std::max(best, test::contrastRatio(canvas.pixel(x, y), panel.rgb()));
    }
    return best;
}

// A pairing with a fixed computer name and an optional phone name, used by the tooltip rows.
PairingConfig pairing(std::optional<QString> phoneName)
{
    PairingConfig config;
    config.macName = u"Desk"_qs;
    config.pairedPhoneName = std::move(phoneName);
    return config;
}

} // namespace

class TestTrayIconPresenter final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconFollowsThePalette_data()
    {
        // Each row gives a palette a desktop may set and the scheme the presenter must pick from
        // it; Qt's default palette counts as light.
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("Qt's default") << QApplication::palette() << ColorScheme::light;
        QTest::newRow("GTK-like dark")
            << ScopedPalette::withWindow(QColor(0x35, 0x35, 0x35)) << ColorScheme::dark;
        QTest::newRow("KDE Breeze dark")
            << ScopedPalette::withWindow(QColor(32, 35, 38)) << ColorScheme::dark;
        QTest::newRow("KDE Breeze light")
            << ScopedPalette::withWindow(QColor(239, 240, 241)) << ColorScheme::light;
        QTest::newRow("black panel") << ScopedPalette::withWindow(Qt::black) << ColorScheme::dark;
    }

    void iconFollowsThePalette()
    {
        QFETCH(QPalette, palette);
        QFETCH(ColorScheme, scheme);
        // The presenter is created before the palette changes, so it must react to the change
        // rather than read the palette only once.
        QSystemTrayIcon tray;
        TrayIconPresenter presenter(tray);
        {
            // Changed while running, as a desktop switching its appearance does.
            const ScopedPalette desktop(palette);
            QCOMPARE(presenter.scheme(), scheme);
            const QColor panel = palette.color(QPalette::Window);
            // WCAG's 3:1 for graphics a user must make out.
            const double contrast = iconContrast(tray.icon(), panel);
            QVERIFY2(contrast >= 3.0, qPrintable(u"%1:1 on %2"_qs.arg(contrast).arg(panel.name())));
        }
        // And back.
        QCOMPARE(presenter.scheme(), StudioTheme::colorScheme(QApplication::palette()));
        // Once the scoped palette is gone, the presenter follows the application's palette again,
        // and the icon must still read on that palette's window colour.
        QVERIFY(iconContrast(tray.icon(), QApplication::palette().color(QPalette::Window)) >= 3.0);
    }

    void startsWithTheDesktopsAppearance()
    {
        // Here the dark palette is in place before the presenter exists, so the first icon it sets
        // must already be dark.
        const ScopedPalette desktop(ScopedPalette::withWindow(QColor(32, 35, 38)));
        QSystemTrayIcon tray;
        const TrayIconPresenter presenter(tray);
        QCOMPARE(presenter.scheme(), ColorScheme::dark);
        QVERIFY(iconContrast(tray.icon(), QColor(32, 35, 38)) >= 3.0);
    }

    void panelOutweighsThePalette_data()
    {
        QTest::addColumn<QColor>("panel"); // invalid: the tray does not say where the icon is
        QTest::addColumn<QColor>("window");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("dark panel, light palette")
            << QColor(32, 35, 38) << QColor(239, 240, 241) << ColorScheme::dark;
        QTest::newRow("light panel, dark palette")
            << QColor(220, 218, 213) << QColor(32, 35, 38) << ColorScheme::light;
        QTest::newRow("no panel, dark palette")
            << QColor() << QColor(32, 35, 38) << ColorScheme::dark;
        QTest::newRow("no panel, light palette")
            << QColor() << QColor(239, 240, 241) << ColorScheme::light;
    }

    void panelOutweighsThePalette()
    {
        QFETCH(QColor, panel);
        QFETCH(QColor, window);
        QFETCH(ColorScheme, scheme);
        // An invalid colour becomes nullopt, a panel whose colour is unknown, and then the palette
        // decides. A known panel colour overrides the palette, as the first two rows show.
        const std::optional<QColor> seen = panel.isValid() ? std::optional(panel) : std::nullopt;
        QCOMPARE(TrayIconPresenter::schemeFor(seen, ScopedPalette::withWindow(window)), scheme);
        if (seen) {
            // Contrast can only be checked against a known panel, using the icon for the expected
            // scheme.
            QVERIFY(iconContrast(TrayIconPresenter::iconFor(scheme), panel) >= 3.0);
        }
    }

    // A status-notifier host says nothing of its bar, which need not follow the palette:
    // swaybar is black whatever the palette says.
    void readsOnAnyBarOfAStatusNotifierHost_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::newRow("light palette") << QColor(239, 240, 241);
        QTest::newRow("dark palette") << QColor(32, 35, 38);
    }

    void readsOnAnyBarOfAStatusNotifierHost()
    {
        QFETCH(QColor, window);
        const ScopedPalette desktop(ScopedPalette::withWindow(window));
        // The TrayWatcher is expected to serve a status-notifier watcher on the session bus;
        // without a session bus the row fails with that message.
        const test::TrayWatcher watcher;
        QVERIFY2(watcher.isServing(), "no session bus");
        QSystemTrayIcon tray;
        const TrayIconPresenter presenter(tray);
        // The presenter learns of the host asynchronously, so the check polls until the disc look
        // appears.
        QTRY_VERIFY(presenter.showsDisc());
        // With the disc, the icon must reach 3:1 on black, white, the palette's own window colour,
        // a blue and a grey, since the bar's colour is unknown.
        for (const QColor bar : {QColor(Qt::black), QColor(Qt::white), window,
                                 QColor(0x28, 0x55, 0x77), QColor(0x80, 0x80, 0x80)}) {
            const double contrast = iconContrast(tray.icon(), bar);
            QVERIFY2(contrast >= 3.0, qPrintable(u"%1:1 on %2"_qs.arg(contrast).arg(bar.name())));
        }
    }

    void monochromeWithoutAStatusNotifierHost()
    {
        // No watcher on the bus: the palette decides, as on an X11 tray before it is read.
        QSystemTrayIcon tray;
        const TrayIconPresenter presenter(tray);
        // The bus answers in order: once a question asked after the presenter's is answered,
        // the presenter has its answer too.
        StatusNotifierHost later;
        // The answered signal's first argument tells whether a host was found, and here it must be
        // false.
        QSignalSpy answered(&later, &StatusNotifierHost::answered);
        later.ask();
        QVERIFY(answered.wait());
        QCOMPARE(answered.first().first().toBool(), false);
        // With no host, the presenter keeps the palette-matched icon without the disc.
        QVERIFY(!presenter.showsDisc());
        QVERIFY(iconContrast(tray.icon(), QApplication::palette().color(QPalette::Window)) >= 3.0);
    }

    void toolTipSaysTheStatus_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("local, phone known") << true << u"Pixel 8"_qs << ConnectionStatus::localReady
                                            << u"Vellumtide — Local Wi-Fi · Pixel 8"_qs;
        QTest::newRow("relay, phone known") << true << u"Pixel 8"_qs << ConnectionStatus::cloudRelay
                                            << u"Vellumtide — Cloud Relay · Pixel 8"_qs;
        QTest::newRow("phone not heard from yet")
            << true << QString() << ConnectionStatus::offline << u"Vellumtide — Waiting"_qs;
        QTest::newRow("not paired")
            << false << QString() << ConnectionStatus::unpaired << u"Vellumtide — Not Paired"_qs;
    }

    void toolTipSaysTheStatus()
    {
        QFETCH(bool, paired);
        QFETCH(QString, phone);
        QFETCH(ConnectionStatus, status);
        QFETCH(QString, toolTip);
        QSystemTrayIcon tray;
        TrayIconPresenter presenter(tray);
        // Before any status is shown, the tooltip already reads Not Paired.
        QCOMPARE(tray.toolTip(), u"Vellumtide — Not Paired"_qs);
        // An empty phone cell becomes no phone name within the pairing, and an unpaired row passes
        // no pairing at all. The offline row, with a pairing but no phone name, reads Waiting.
        presenter.showStatus(
            paired ? std::optional(pairing(phone.isEmpty() ? std::nullopt : std::optional(phone)))
                   : std::nullopt,
            status);
        QCOMPARE(tray.toolTip(), toolTip);
    }
};

QTEST_MAIN(TestTrayIconPresenter)
#include "tst_trayiconpresenter.moc"
