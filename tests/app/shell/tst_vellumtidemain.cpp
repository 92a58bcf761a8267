// The program's object graph in this process, on temporary folders.
#include "coordination/HandoffCoordinator.h"
#include "shell/PopoverWindow.h"
#include "shell/Settings.h"
#include "shell/VellumtideMain.h"
#include "support/ScopedEnvironment.h"
#include "views/MenuBarPopoverView.h"
#include "views/PlainButton.h"

#include <QApplication>
#include <QDialog>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;

class VellumtideMainTest final : public QObject
{
    Q_OBJECT

private:
    // Launch settings that keep the program local: a relay URL on the loopback address and an
    // empty API key.
    static VellumtideMain::Launch offline()
    {
        return {.rtdbUrl = u"http://127.0.0.1:9"_qs, .firebaseApiKey = {}, .listeningPort = 0};
    }

private Q_SLOTS:
    void choicesOutliveARestart()
    {
        QTemporaryDir home;
        // The XDG data and cache homes point into the temporary folder for as long as these
        // objects live, so the program's files land there.
        const test::ScopedEnvironment data("XDG_DATA_HOME", home.filePath(u"data"_qs).toUtf8());
        const test::ScopedEnvironment cache("XDG_CACHE_HOME", home.filePath(u"cache"_qs).toUtf8());
        const QString file = home.filePath(u"Vellumtide.conf"_qs);
        {
            Settings settings(file);
            VellumtideMain program(settings, offline());
            program.applicationDidFinishLaunching();
            QCOMPARE(program.coordinator()->autoCopyToClipboard(), true);
            program.coordinator()->setAutoCopyToClipboard(false);
            program.coordinator()->setHudDurationSeconds(9.5);
            // A fresh Settings on the same file already sees both changes, so the setters write
            // through to the file rather than waiting for shutdown.
            QCOMPARE(Settings(file).autoCopyToClipboard(), std::optional(false));
            QCOMPARE(Settings(file).hudDurationSeconds(), std::optional(9.5));
        }
        // By now the first program and its settings are destroyed. The second reads the same file
        // and must start with the saved choices.
        Settings settings(file);
        VellumtideMain program(settings, offline());
        program.applicationDidFinishLaunching();
        QCOMPARE(program.coordinator()->autoCopyToClipboard(), false);
        QCOMPARE(program.coordinator()->hudDurationSeconds(), 9.5);
    }

    // A listening port another program holds: the popover says so in one line, and that
    // line, like the footer's gear, opens Preferences in place of the popup.
    void popoverLeadsToPreferences()
    {
        QTemporaryDir home;
        const test::ScopedEnvironment data("XDG_DATA_HOME", home.filePath(u"data"_qs).toUtf8());
        const test::ScopedEnvironment cache("XDG_CACHE_HOME", home.filePath(u"cache"_qs).toUtf8());
        const test::ScopedEnvironment config("XDG_CONFIG_HOME",
                                             home.filePath(u"config"_qs).toUtf8());
        QTcpServer other;
        // Port 0 lets the system pick a free port. The same port then goes to both the settings
        // and the launch, so the program's own bind fails.
        QVERIFY(other.listen(QHostAddress::Any, 0));
        Settings settings(home.filePath(u"Vellumtide.conf"_qs));
        settings.setListeningPort(other.serverPort());
        VellumtideMain::Launch launch = offline();
        launch.listeningPort = other.serverPort();
        VellumtideMain program(settings, launch);
        program.applicationDidFinishLaunching();
        // There is no local listening port, because the bind failed.
        QVERIFY(!program.coordinator()->localListeningPort());

        program.showPopover();
        MenuBarPopoverView* view = nullptr;
        // The popover window is found as the top-level widget that contains the view; if several
        // did, the last one found is used.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = window->findChild<MenuBarPopoverView*>())
                view = found;
        QVERIFY(view);
        QVERIFY(view->window()->isVisible());
        auto* problem = view->findChild<PlainButton*>(u"connectionProblem"_qs);
        // The popup may have been toggled closed by the launch's own first toggle meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), 60000);
        QVERIFY2(problem->accessibleName().startsWith(
                     u"Receiver: not listening: port %1 is taken by "_qs.arg(other.serverPort())),
                 qPrintable(problem->accessibleName()));

        // Shown again, since the popover may have closed during the wait. A click on the problem
        // line must open Preferences and hide the popover.
        program.showPopover();
        QVERIFY(problem->isVisible());
        QTest::mouseClick(problem, Qt::LeftButton);
        QDialog* preferences = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == u"preferences")
                preferences = qobject_cast<QDialog*>(window);
        QVERIFY(preferences && preferences->isVisible());
        QVERIFY(!view->window()->isVisible());

        // The gear in the footer must lead to the same Preferences dialog and close the popover
        // again.
        preferences->hide();
        program.showPopover();
        QTest::mouseClick(view->findChild<PlainButton*>(u"preferencesButton"_qs), Qt::LeftButton);
        QVERIFY(preferences->isVisible());
        QVERIFY(!view->window()->isVisible());
    }

    void popupStaysInsideTheScreen_data()
    {
        // Rows give a tray icon's rectangle on a 1280×800 screen and where the popup's top-left
        // corner must land. It opens below an icon near the top and above one near the bottom,
        // centred on the icon where it fits and pushed back inside at either edge; 940 is the x at
        // which every right-hand row sits against the screen's right edge.
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("tray at the top right") << QRect(1257, 1, 22, 22) << QPoint(940, 27);
        QTest::newRow("tray at the top left") << QRect(2, 1, 22, 22) << QPoint(0, 27);
        QTest::newRow("middle of the top") << QRect(629, 1, 22, 22) << QPoint(469, 27);
        QTest::newRow("tray at the bottom right") << QRect(1257, 777, 22, 22) << QPoint(940, 293);
        QTest::newRow("pointer in the middle") << QRect(640, 400, 1, 1) << QPoint(470, 320);
    }

    void popupStaysInsideTheScreen()
    {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1280, 800);
        const QSize size(PopoverWindow::width, PopoverWindow::height);
        const QPoint placed = PopoverWindow::placement(anchor, screen, size);
        QCOMPARE(placed, expected);
        // Whatever the anchor, the whole popup must lie on the screen.
        QVERIFY(screen.contains(QRect(placed, size)));
    }

    // A status-notifier tray gives no icon geometry: the popup opens at the click when it
    // was on a panel, else at the panel's tray end, never at a stale pointer in the middle.
    void openedWithoutTrayGeometry_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QPoint centre(640, 400);
        QTest::newRow("panel at the bottom, pointer stale in the middle")
            << centre << QRect(0, 0, 1280, 756) << QPoint(940, 272);
        QTest::newRow("panel at the top, pointer stale in the middle")
            << centre << QRect(0, 30, 1280, 770) << QPoint(940, 34);
        QTest::newRow("panel on the left, pointer stale in the middle")
            << centre << QRect(48, 0, 1232, 800) << QPoint(48, 315);
        QTest::newRow("panel on the right, pointer stale in the middle")
            << centre << QRect(0, 0, 1232, 800) << QPoint(892, 315);
        QTest::newRow("click on the bottom panel's tray")
            << QPoint(1100, 780) << QRect(0, 0, 1280, 756) << QPoint(930, 276);
        QTest::newRow("no panel: at the pointer")
            << centre << QRect(0, 0, 1280, 800) << QPoint(470, 320);
    }

    void openedWithoutTrayGeometry()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1280, 800);
        const QSize size(PopoverWindow::width, PopoverWindow::height);
        // The anchor comes from the pointer and from how the available area falls short of the
        // screen, which tells on which side a panel sits. For example, an available height of 756
        // out of 800 puts the panel at the bottom.
        const QRect anchor = PopoverWindow::anchorWithoutGeometry(pointer, screen, available);
        // The popup is placed within the available area rather than the whole screen, so it never
        // overlaps the panel, and the last check holds it to that.
        const QPoint placed = PopoverWindow::placement(anchor, available, size);
        QCOMPARE(placed, expected);
        QVERIFY(available.contains(QRect(placed, size)));
    }
};

QTEST_MAIN(VellumtideMainTest)
#include "tst_vellumtidemain.moc"
