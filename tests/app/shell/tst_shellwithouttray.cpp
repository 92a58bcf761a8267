// The built program on a desktop without a system tray.
#include "ShellTestKit.h"
#include "support/DesktopProbe.h"
#include "support/ProgramProcess.h"

#include <QTest>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

const QString program = QStringLiteral(VELLUMTIDE_PROGRAM);
constexpr int windowWaitMs = 30000;

std::optional<XWindow> windowOf(qint64 pid)
{
    for (const XWindow& window : visibleWindowsOf(pid)) {
        if (window.geometry.size() == QSize(340, 480))
            return window;
    }
    return std::nullopt;
}

} // namespace

class ShellWithoutTrayTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowOpensAndComesBackOnASecondStart()
    {
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(program, home.path());
        vellumtide.start();
        std::optional<XWindow> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(vellumtide.pid())).has_value(), windowWaitMs);
        QVERIFY(screenGeometry().contains(window->geometry));
        QVERIFY(vellumtide.output().contains(u"no system tray"_qs));

        // Closing the window leaves the program running.
        closeWithWindowManager(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!windowOf(vellumtide.pid()), windowWaitMs);
        QVERIFY(vellumtide.isRunning());

        ProgramProcess second(program, home.path());
        second.start();
        QVERIFY2(second.finishedWithZero(), qPrintable(second.output()));
        QTRY_VERIFY_WITH_TIMEOUT(windowOf(vellumtide.pid()).has_value(), windowWaitMs);
    }
};

QTEST_GUILESS_MAIN(ShellWithoutTrayTest)
#include "tst_shellwithouttray.moc"
