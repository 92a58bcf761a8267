// The built program's tray icon under sway (run by support/run-in-wayland.sh), on Qt's X11
// platform through XWayland: swaybar is the status-notifier host, and the icon must show on
// its bar, whatever colour the bar has.

#include "../app/shell/ShellTestKit.h"
#include "DesktopSession.h"
#include "support/ColourMatch.h"
#include "support/ProgramProcess.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QHash>
#include <QTest>

#include <memory>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

QStringList registeredItems()
{
    QDBusInterface watcher(u"org.kde.StatusNotifierWatcher"_qs, u"/StatusNotifierWatcher"_qs,
                           u"org.kde.StatusNotifierWatcher"_qs);
    return watcher.isValid() ? watcher.property("RegisteredStatusNotifierItems").toStringList()
                             : QStringList();
}

struct BarReading
{
    QRgb bar = 0;
    int standingOut = 0; // pixels at 3:1 or more against the bar
    double strongest = 1.0;
};

// The bar's colour (most of the strip's pixels) and how many pixels of `area` stand out
// from it as WCAG asks of graphics.
BarReading readBar(const QImage& shot, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y) | 0xFF000000u];
    }
    BarReading reading;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            reading.bar = it.key();
        }
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double contrast = contrastRatio(shot.pixel(x, y) | 0xFF000000u, reading.bar);
            reading.strongest = std::max(reading.strongest, contrast);
            if (contrast >= 3.0)
                ++reading.standingOut;
        }
    }
    return reading;
}

} // namespace

class TestDesktopTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(compositorName() == u"sway", "run under tests/support/run-in-wayland.sh sway");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus");
        qputenv("QT_QPA_PLATFORM", "xcb");
        m_home = std::make_unique<ShellHome>();
        m_home->writeSettings();
        m_program = std::make_unique<ProgramProcess>(programPath, m_home->path());
        m_program->start();
        QVERIFY2(m_program->listeningPort(), qPrintable(m_program->output()));
    }

    void cleanupTestCase() { m_program.reset(); }

    void iconShowsOnTheBar()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(!registeredItems().isEmpty(), "no item registered with swaybar",
                                  windowWaitMs);
        std::optional<QRect> bar;
        QTRY_VERIFY_WITH_TIMEOUT((bar = swayBar()).has_value(), windowWaitMs);

        // swaybar puts the tray at the bar's right end; with no status line nothing else
        // is drawn there.
        const int side = bar->height();
        const QRect trayEnd(bar->width() - 4 * side, 0, 4 * side, side);
        // At least a quarter of an icon's square (2 px of padding around it) stands out.
        const int enough = (side - 4) * (side - 4) / 4;
        BarReading reading;
        const auto iconStandsOut = [&] {
            const QImage shot = grimShot(*bar);
            if (shot.size() != bar->size())
                return false;
            reading = readBar(shot, trayEnd);
            return reading.standingOut >= enough;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            iconStandsOut(),
            qPrintable(u"%1 px at 3:1 or more on the bar %2 (strongest %3:1), %4 wanted"_qs
                           .arg(reading.standingOut)
                           .arg(QColor(reading.bar).name())
                           .arg(reading.strongest)
                           .arg(enough)),
            windowWaitMs);
        qInfo("tray icon on swaybar %s: %d px at 3:1 or more, strongest %.1f:1",
              qPrintable(QColor(reading.bar).name()), reading.standingOut, reading.strongest);
    }

private:
    std::unique_ptr<ShellHome> m_home;
    std::unique_ptr<ProgramProcess> m_program;
};

QTEST_GUILESS_MAIN(TestDesktopTray)
#include "tst_desktoptray.moc"
