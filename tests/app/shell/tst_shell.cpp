// The built program, driven from outside on a display with a window manager and a tray.
#include "ShellTestKit.h"
#include "crypto/PairingKey.h"
#include "support/AccessibleTree.h"
#include "support/AvahiBrowse.h"
#include "support/ColourMatch.h"
#include "support/DesktopProbe.h"
#include "support/ProgramProcess.h"
#include "support/XClip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>

using namespace vellumtide;
using namespace vellumtide::test;
using namespace std::chrono_literals;

// Each test starts the built program as a child process with the path of a new ShellHome and
// inspects it from outside. Windows are checked through desktop probes and the log through
// output(). The network side is checked through its port and Avahi browsing, and buttons through
// the accessibility tree.
class ShellTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs an option with a text the program must print for it before it exits with 0.
    void commandLine_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << u"--version"_qs << u"Vellumtide 0.1.0"_qs;
        QTest::newRow("help") << u"--help"_qs << u"--firebase-api-key <key>"_qs;
    }

    void commandLine()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        ShellHome home;
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start({option});
        QVERIFY(vellumtide.finishedWithZero());
        QVERIFY2(vellumtide.output().contains(expected), qPrintable(vellumtide.output()));
        // --rtdb-url must appear in the output of every option except --version.
        QVERIFY2(vellumtide.output().contains(u"--rtdb-url"_qs) || option == u"--version"_qs,
                 qPrintable(vellumtide.output()));
    }

    // Checks where the popover sits relative to the tray icon, and the three ways it is shown or
    // hidden: by itself at launch, by clicks on the icon, and by a click elsewhere.
    void trayIconTogglesThePopover()
    {
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();

        std::optional<XWindow> icon;
        // QTRY re-evaluates the assignment on each poll, so icon holds the geometry from the poll
        // that found it.
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconOf(vellumtide.pid())).has_value(), windowWaitMs);
        const QRect screen = screenGeometry();

        // Used after both openings. The popover's top must lie below the icon's bottom edge, and
        // the whole popover must lie on the screen.
        const auto checkBelowIcon = [&] {
            const auto popover = popoverOf(vellumtide.pid());
            QVERIFY(popover);
            QVERIFY2(popover->geometry.top() > icon->geometry.bottom(),
                     qPrintable(u"popover at %1, icon bottom %2"_qs.arg(popover->geometry.top())
                                    .arg(icon->geometry.bottom())));
            QVERIFY(screen.contains(popover->geometry));
            QVERIFY(popover->geometry.left() <= icon->geometry.center().x() ||
                    popover->geometry.right() >= icon->geometry.center().x());
        };

        // It opens by itself after launch.
        QTRY_VERIFY_WITH_TIMEOUT(popoverOf(vellumtide.pid()).has_value(), windowWaitMs);
        checkBelowIcon();
        // No visible window of the program may have a taskbar entry. The window's id is the
        // failure message.
        for (const XWindow& window : visibleWindowsOf(vellumtide.pid()))
            QVERIFY2(!hasTaskbarEntry(window), qPrintable(window.id));

        // A click on the icon closes it, the next opens it again below the icon.
        clickAt(icon->geometry.center());
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(vellumtide.pid()), windowWaitMs);
        clickAt(icon->geometry.center());
        QTRY_VERIFY_WITH_TIMEOUT(popoverOf(vellumtide.pid()).has_value(), windowWaitMs);
        checkBelowIcon();

        // A click anywhere else closes it.
        clickAt(QPoint(screen.width() / 4, screen.height() * 3 / 4));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(vellumtide.pid()), windowWaitMs);
        // Closing the popover must not end the program.
        QVERIFY(vellumtide.isRunning());

        // Without a web API key the relay is off, and says so once.
        QCOMPARE(vellumtide.output().count(u"relay off"_qs), 1);
    }

    // Run on the test desktop's light panel, and again on a dark one (its own CTest entry),
    // each under a light and a dark desktop palette.
    void trayIconReadsOnThePanel_data()
    {
        // Rows differ only in the desktop palette. The panel's colour comes from the test desktop
        // that the run is given.
        QTest::addColumn<bool>("darkPalette");
        QTest::newRow("Qt's palette") << false;
        QTest::newRow("KDE Breeze Dark palette") << true;
    }

    void trayIconReadsOnThePanel()
    {
        QFETCH(bool, darkPalette);
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        // For the dark row, a kdeglobals file with dark window and view colours is written, along
        // with the two variables that name a KDE session. QT_QPA_PLATFORMTHEME is removed so that
        // it cannot pick another theme.
        if (darkPalette) {
            // What Qt's KDE theme reads on a Plasma desktop.
            QFile kdeglobals(QDir(home.path()).filePath(u"config/kdeglobals"_qs));
            QVERIFY(kdeglobals.open(QIODevice::WriteOnly));
            kdeglobals.write("[Colors:Window]\nBackgroundNormal=32,35,38\n"
                             "ForegroundNormal=252,252,252\n"
                             "[Colors:View]\nBackgroundNormal=27,30,32\n"
                             "ForegroundNormal=252,252,252\n");
            kdeglobals.close();
            vellumtide.setEnvironment(u"XDG_CURRENT_DESKTOP"_qs, u"KDE"_qs);
            vellumtide.setEnvironment(u"KDE_SESSION_VERSION"_qs, u"5"_qs);
            vellumtide.removeEnvironment(u"QT_QPA_PLATFORMTHEME"_qs);
        }
        // Environment changes must come before start(), which launches the process.
        vellumtide.start();
        std::optional<XWindow> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconOf(vellumtide.pid())).has_value(), windowWaitMs);

        // The panel is the colour most of the icon's square shows; the icon's strongest
        // pixel must stand out from it as WCAG asks of graphics (3:1).
        const QString shotPath = QDir(home.path()).filePath(u"screen.png"_qs);
        // Declared outside the lambda so that the failure message can report the last measured
        // ratio and panel colour.
        double contrast = 1.0;
        QRgb panel = 0;
        const auto iconStandsOut = [&] {
            // A failed screenshot counts as not yet standing out, so the retry goes on.
            if (!saveScreenshot(shotPath))
                return false;
            // Only the icon's own rectangle of the fresh screenshot is judged.
            const QImage square = QImage(shotPath).copy(icon->geometry);
            QHash<QRgb, int> counts;
            for (int y = 0; y < square.height(); ++y) {
                for (int x = 0; x < square.width(); ++x)
                    ++counts[square.pixel(x, y)];
            }
            if (counts.isEmpty())
                return false;
            // The most frequent pixel colour is taken as the panel. Because the comparison is
            // strict, a tie keeps whichever colour QHash iterates first.
            int most = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    panel = it.key();
                }
            }
            // Reset on each attempt so that the result and the message describe this screenshot
            // only. The best ratio of any colour in the square against the panel must reach 3.0.
            contrast = 1.0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                contrast = std::max(contrast, contrastRatio(it.key(), panel));
            return contrast >= 3.0;
        };
        // Retried until it passes or windowWaitMs runs out. The message shows the values from the
        // last attempt.
        QTRY_VERIFY2_WITH_TIMEOUT(
            iconStandsOut(),
            qPrintable(u"icon at %1:1 on its panel %2"_qs.arg(contrast).arg(QColor(panel).name())),
            windowWaitMs);
    }

    void arrivalShowsCardForTheChosenDuration()
    {
        // The card must stay up for at least this configured time, measured from just before the
        // post.
        constexpr double seconds = 8; // longer than the default of 6
        ShellHome home;
        // QString::number(8.0) gives "8", which is written under handoffs/cardDurationSeconds.
        home.writeSettings({{u"handoffs/cardDurationSeconds"_qs, QString::number(seconds)}});
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        const auto port = vellumtide.listeningPort();
        QVERIFY2(port, qPrintable(vellumtide.output()));
        QVERIFY(home.pairing());
        clickAt(QPoint(10, 400)); // the pointer away from the corner: hovering keeps the card

        // The timer starts before posting, so the elapsed time can only overstate how long the
        // card was shown. That makes the lower bound a fair check.
        QElapsedTimer sincePosted;
        sincePosted.start();
        // The text is sealed with the home's pairing so that the receiver accepts it.
        QVERIFY(postToReceiver(*port, sealedText(*home.pairing(), "from the phone")));
        QList<XWindow> cards;
        // cards is refilled on each poll. The taskbar check uses the list from the poll that found
        // the card.
        QTRY_VERIFY_WITH_TIMEOUT(!(cards = cardsOf(vellumtide.pid())).isEmpty(), windowWaitMs);
        for (const XWindow& card : std::as_const(cards))
            QVERIFY2(!hasTaskbarEntry(card), qPrintable(card.id));
        // Waits up to 60 seconds for every card to disappear, far beyond the 8-second duration.
        QTRY_VERIFY_WITH_TIMEOUT(cardsOf(vellumtide.pid()).isEmpty(), 60000);
        // It went up after the post, so it stayed at least this long.
        QVERIFY2(sincePosted.elapsed() >= qint64(seconds * 1000),
                 qPrintable(QString::number(sincePosted.elapsed())));
    }

    void secondStartShowsTheRunningPopover_data()
    {
        // A terminal, a script or the session's autostart may each hand the program
        // another XDG_RUNTIME_DIR; it is still the same user on the same display.
        QTest::addColumn<bool>("ownRuntimeFolders");
        QTest::newRow("same runtime folder") << false;
        QTest::newRow("a runtime folder each") << true;
    }

    // Three starts share one home. The second must hand over to the first and exit 0. The third
    // must take over after the first has been killed.
    void secondStartShowsTheRunningPopover()
    {
        QFETCH(bool, ownRuntimeFolders);
        ShellHome home;
        home.writeSettings();
        // Called before each start(). In the second row each program gets its own owner-only
        // runtime folder; in the first row all three inherit the test's environment.
        const auto runtimeFolder = [&](ProgramProcess& program, const QString& name) {
            if (!ownRuntimeFolders)
                return;
            const QString folder = QDir(home.path()).filePath(name);
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            program.setEnvironment(u"XDG_RUNTIME_DIR"_qs, folder);
        };
        ProgramProcess first(programPath, home.path());
        runtimeFolder(first, u"runtime-first"_qs);
        first.start();
        // The first popover is closed here so that its reopening can only come from the second
        // start.
        QTRY_VERIFY_WITH_TIMEOUT(popoverOf(first.pid()).has_value(), windowWaitMs);
        const QRect screen = screenGeometry();
        clickAt(QPoint(screen.width() / 4, screen.height() * 3 / 4));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(first.pid()), windowWaitMs);

        ProgramProcess second(programPath, home.path());
        runtimeFolder(second, u"runtime-second"_qs);
        second.start();
        // The second start must end by itself with exit code 0 rather than keep running beside the
        // first.
        QVERIFY2(second.finishedWithZero(), qPrintable(second.output()));
        QTRY_VERIFY_WITH_TIMEOUT(popoverOf(first.pid()).has_value(), windowWaitMs);
        QVERIFY(first.isRunning());

        // A killed program leaves its lock and socket behind; the next start takes over.
        first.signal(SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!first.isRunning(), windowWaitMs);
        ProgramProcess third(programPath, home.path());
        runtimeFolder(third, u"runtime-third"_qs);
        third.start();
        // The third program listening and showing its own tray icon proves that it did not hand
        // over to the dead one.
        QVERIFY2(third.listeningPort(), qPrintable(third.output()));
        QTRY_VERIFY_WITH_TIMEOUT(trayIconOf(third.pid()).has_value(), windowWaitMs);
    }

    // Each row chooses a platform in a different way while no display variable is set. Only
    // offscreen is expected to run.
    void withoutDisplayExplainsAndFails_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platformVariable"); // QT_QPA_PLATFORM, or none when empty
        QTest::addColumn<bool>("runs");
        QTest::newRow("no platform chosen") << QStringList() << QString() << false;
        QTest::newRow("X11 chosen") << QStringList() << u"xcb"_qs << false;
        QTest::newRow("Wayland chosen")
            << QStringList{u"-platform"_qs, u"wayland"_qs} << QString() << false;
        // A platform that needs no display server still starts.
        QTest::newRow("offscreen chosen")
            << QStringList{u"-platform"_qs, u"offscreen"_qs} << QString() << true;
    }

    void withoutDisplayExplainsAndFails()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platformVariable);
        QFETCH(bool, runs);
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        // All three variables are removed first so that the test machine's own display cannot leak
        // in. The row may then put QT_QPA_PLATFORM back.
        for (const QString& name : {u"DISPLAY"_qs, u"WAYLAND_DISPLAY"_qs, u"QT_QPA_PLATFORM"_qs})
            vellumtide.removeEnvironment(name);
        if (!platformVariable.isEmpty())
            vellumtide.setEnvironment(u"QT_QPA_PLATFORM"_qs, platformVariable);
        vellumtide.start(arguments);
        // An offscreen start must get as far as listening and must not print the display message.
        if (runs) {
            QVERIFY2(vellumtide.listeningPort(), qPrintable(vellumtide.output()));
            QVERIFY(!vellumtide.output().contains(u"graphical session"_qs));
            return;
        }
        // In every other row the program must end with exit code 1, and the whole output must
        // equal the single explanatory line.
        QVERIFY(!vellumtide.finishedWithZero());
        QVERIFY(!vellumtide.isRunning());
        QCOMPARE(vellumtide.exitCode(), 1);
        QCOMPARE(vellumtide.output(), u"Vellumtide needs a graphical session: neither DISPLAY nor "
                                      "WAYLAND_DISPLAY is set.\n"_qs);
    }

    // Pressing Pair Phone and then Rotate Pairing Key must replace the pairing in the home and log
    // a second listening line. A post sealed with the new pairing must then be accepted on that
    // port.
    void rotatingThePairingKeyLogsTheNewPort()
    {
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        QVERIFY2(vellumtide.listeningPort(), qPrintable(vellumtide.output()));
        const QString oldPairId = home.pairing()->pairId;

        // Pressed as a screen reader presses them.
        for (const QString& button : {u"Pair Phone"_qs, u"Rotate Pairing Key"_qs}) {
            QVERIFY2(waitForTree(
                         vellumtide.pid(),
                         [&](const AccessibleNode& tree) {
                             return tree.find(u"push button"_qs, button) != nullptr;
                         },
                         windowWaitMs),
                     qPrintable(button));
            // An empty string means the action ran. Any other text is the reason it did not.
            const QString failure = doAccessibleAction(vellumtide.pid(), u"push button"_qs, button);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }

        // Static, so the pattern is compiled once. It captures the digits of each "listening on
        // port" line.
        static const QRegularExpression line(u"listening on port (\\d+)\n"_qs);
        QList<quint16> logged;
        // The whole log is rescanned on each poll, and exactly two matches are wanted. For
        // example, lines for ports 40001 and then 40002 give logged = {40001, 40002}, and last()
        // is 40002.
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                logged.clear();
                for (const auto& match : line.globalMatch(vellumtide.output()))
                    logged.append(static_cast<quint16>(match.captured(1).toUInt()));
                return logged.size() == 2;
            }(),
            qPrintable(vellumtide.output()), windowWaitMs);
        const auto pairing = home.pairing();
        QVERIFY(pairing && pairing->pairId != oldPairId);
        // The port logged last is the one the new pairing is heard on.
        QVERIFY(postToReceiver(logged.last(), sealedText(*pairing, "after the rotation")));
        QTRY_VERIFY_WITH_TIMEOUT(!cardsOf(vellumtide.pid()).isEmpty(), windowWaitMs);
    }

    // Each row pairs the setting's text with the bytes the clipboard must hold after a handoff.
    // With the setting off, the other owner's "before" stays; with it on, the sent text replaces
    // it.
    void autoCopyChoiceHoldsAtStart_data()
    {
        QTest::addColumn<QString>("autoCopy");
        QTest::addColumn<QByteArray>("clipboardAfter");
        QTest::newRow("off") << u"false"_qs << QByteArray("before");
        QTest::newRow("on") << u"true"_qs << QByteArray("from the phone");
    }

    void autoCopyChoiceHoldsAtStart()
    {
        QFETCH(QString, autoCopy);
        QFETCH(QByteArray, clipboardAfter);
        ShellHome home;
        home.writeSettings({{u"handoffs/autoCopyToClipboard"_qs, autoCopy}});
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        const auto port = vellumtide.listeningPort();
        QVERIFY2(port, qPrintable(vellumtide.output()));

        // Another owner's clipboard content is put in place and confirmed as offered before the
        // post. This lets the off row show an untouched clipboard rather than an empty one.
        OutsideClipboardOwner owner("before");
        QVERIFY(owner.waitUntilOffered());
        QVERIFY(postToReceiver(*port, sealedText(*home.pairing(), "from the phone")));
        // The clipboard is written before the card goes up.
        QTRY_VERIFY_WITH_TIMEOUT(!cardsOf(vellumtide.pid()).isEmpty(), windowWaitMs);
        // The clipboard is read through xclip as UTF8_STRING once the card has appeared.
        QCOMPARE(readWithXclip(u"UTF8_STRING"_qs).bytes, clipboardAfter);
    }

    // A port set in the settings must be exactly the one the program listens on and the one it
    // advertises next to this pairing's hash.
    void fixedPortIsAdvertised()
    {
        const quint16 port = freePort();
        ShellHome home;
        home.writeSettings({{u"network/listeningPort"_qs, QString::number(port)}});
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        QCOMPARE(vellumtide.listeningPort(), std::optional(port));
        const QString pairHash = pairHashOf(*home.pairing());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // A failed browse counts as no services, so polling continues for up to 60
                // seconds.
                const auto services = browseVellumtideServices().value_or(QList<Advertisement>());
                return std::any_of(services.begin(), services.end(), [&](const Advertisement& ad) {
                    // The pairHash TXT entry and the port must both match within one
                    // advertisement. Entries with another hash are ignored.
                    return ad.txt.value(u"pairHash"_qs) == pairHash && ad.port == port;
                });
            }(),
            60000);
    }

    // A port already bound by this test must be reported with its bind error. The program must
    // keep running without ever logging that it listens.
    void takenPortIsReported()
    {
        // Listening on port 0 lets the system choose a free port, which squatter holds until the
        // test ends.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const quint16 port = squatter.serverPort();
        ShellHome home;
        home.writeSettings({{u"network/listeningPort"_qs, QString::number(port)}});
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        QVERIFY2(vellumtide.waitForOutput(u"cannot listen on port %1: bind: "_qs.arg(port)),
                 qPrintable(vellumtide.output()));
        // Waits for a status line, then requires that it is not the Local Wi-Fi status.
        QVERIFY2(vellumtide.waitForOutput(u"status: "_qs), qPrintable(vellumtide.output()));
        QVERIFY2(!vellumtide.output().contains(u"status: Local Wi-Fi"_qs),
                 qPrintable(vellumtide.output()));
        QVERIFY(!vellumtide.output().contains(u"listening on port"_qs));
        QVERIFY(vellumtide.isRunning());
    }

    void quitEndsCleanly_data()
    {
        // Each row gives 0 for the Quit button, or otherwise the number of the signal to send.
        QTest::addColumn<int>("signalNumber"); // 0: the popover's Quit button
        QTest::newRow("Quit button") << 0;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // However it is asked to end, the program must exit 0 and stop accepting connections on its
    // port.
    void quitEndsCleanly()
    {
        QFETCH(int, signalNumber);
        ShellHome home;
        home.writeSettings();
        ProgramProcess vellumtide(programPath, home.path());
        vellumtide.start();
        const auto port = vellumtide.listeningPort();
        QVERIFY2(port, qPrintable(vellumtide.output()));
        // Checks that the port is open first, so that the later refusal shows the shutdown closed
        // it.
        QVERIFY(acceptsConnections(*port));
        std::optional<XWindow> popover;
        QTRY_VERIFY_WITH_TIMEOUT((popover = popoverOf(vellumtide.pid())).has_value(), windowWaitMs);

        if (signalNumber == 0) {
            // Found as a screen reader finds it, and clicked where it shows.
            const auto tree = waitForTree(
                vellumtide.pid(),
                [](const AccessibleNode& read) {
                    const AccessibleNode* quit = read.find(u"push button"_qs, u"Quit"_qs);
                    return quit && quit->rect;
                },
                windowWaitMs);
            QVERIFY2(tree, "no \"Quit\" button in the popover's accessibility tree");
            // Searches the returned tree again. The predicate has already ensured that both the
            // button and its rect are present.
            clickAt(tree->find(u"push button"_qs, u"Quit"_qs)->rect->center());
        } else {
            vellumtide.signal(signalNumber);
        }
        QVERIFY2(vellumtide.finishedWithZero(), qPrintable(vellumtide.output()));
        QVERIFY(!acceptsConnections(*port));
    }
};

// The test process itself needs no widgets, since the program under test runs in its own process.
QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
