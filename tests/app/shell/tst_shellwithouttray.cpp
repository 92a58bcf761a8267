// The built program on a desktop without a system tray.
#include "ShellTestKit.h"
#include "support/DesktopProbe.h"
#include "support/ProgramProcess.h"

#include <QTest>

using namespace vellumtide;
using namespace vellumtide::test;

// With no tray, the popover opens as an ordinary on-screen window and the log says "no system
// tray". Closing that window leaves the program running, and a second start hands over to the
// first program, which brings the window back.
class ShellWithoutTrayTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowOpensAndComesBackOnASecondStart()
    {
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        std::optional<XWindow> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = popoverOf(vellumtide.pid())).has_value(), windowWaitMs);
        QVERIFY(screenGeometry().contains(window->geometry));
        QVERIFY(vellumtide.output().contains(u"no system tray"_qs));

        // Closing the window leaves the program running.
        closeWithWindowManager(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(vellumtide.pid()), windowWaitMs);
        QVERIFY(vellumtide.isRunning());

        ProgramProcess second(programPath, home.path());
        second.start();
        // The second start must end by itself with 0. The first program's window reappearing shows
        // that the handover happened.
        QVERIFY2(second.finishedWithZero(), qPrintable(second.output()));
        QTRY_VERIFY_WITH_TIMEOUT(popoverOf(vellumtide.pid()).has_value(), windowWaitMs);
    }
};

QTEST_GUILESS_MAIN(ShellWithoutTrayTest)
#include "tst_shellwithouttray.moc"
