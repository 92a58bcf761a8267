// The corner window that carries the arrival cards, checked from outside the process where
// the window manager decides (xwininfo, xprop, xdotool): where it lands and how large it is,
// that it stays above other windows and on every desktop without taking the keyboard, and
// when it goes away.

#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

constexpr int processTimeoutMs = 20000;

struct ProcessOutput
{
    bool ok = false;
    QString text;
};

// Runs a probe while the event loop keeps answering the X server.
ProcessOutput runProbe(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ProcessOutput output;
    if (!process.waitForStarted()) {
        output.text = process.errorString();
        return output;
    }
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                         processTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        output.text = program + u" did not finish"_qs;
        return output;
    }
    output.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    output.text = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (!output.ok) {
        output.text += QString::fromLocal8Bit(process.readAllStandardError());
    }
    return output;
}

struct OutsideGeometry
{
    QRect rect;
    bool viewable = false;

    friend bool operator==(const OutsideGeometry&, const OutsideGeometry&) = default;
};

// What xwininfo says about a window: its absolute position, size and map state.
std::optional<OutsideGeometry> outsideGeometry(WId window)
{
    const ProcessOutput info = runProbe(u"xwininfo"_qs, {u"-id"_qs, QString::number(window)});
    if (!info.ok) {
        return std::nullopt;
    }
    const auto field = [&info](const QString& name) {
        const QRegularExpression pattern(u"^\\s*"_qs + QRegularExpression::escape(name) +
                                             u":\\s*(\\S+)"_qs,
                                         QRegularExpression::MultilineOption);
        return pattern.match(info.text).captured(1);
    };
    OutsideGeometry geometry;
    geometry.rect = QRect(field(u"Absolute upper-left X"_qs).toInt(),
                          field(u"Absolute upper-left Y"_qs).toInt(), field(u"Width"_qs).toInt(),
                          field(u"Height"_qs).toInt());
    geometry.viewable = field(u"Map State"_qs) == u"IsViewable"_qs;
    return geometry;
}

QString focusedWindow()
{
    return runProbe(u"xdotool"_qs, {u"getwindowfocus"_qs}).text.trimmed();
}

HandoffItem itemFor(bool withFile, const QString& path = {})
{
    HandoffItem item;
    item.id = QStringLiteral("b1e0d0c4-5a7a-4a8e-9b0e-6f2d4c3b2a10");
    if (withFile) {
        item.kind = HandoffKind::screenshot;
        item.localFilePath = path.isEmpty() ? u"/nonexistent/shot.png"_qs : path;
    } else {
        item.kind = HandoffKind::text;
        item.text = u"Meet at the north gate"_qs;
    }
    return item;
}

// Records, on a wall clock started with it, when the watched window is shown and hidden.
class VisibilityLog final : public QObject
{
public:
    explicit VisibilityLog(QWidget* window)
    {
        m_clock.start();
        window->installEventFilter(this);
    }

    qint64 now() const { return m_clock.elapsed(); }
    const QList<qint64>& hides() const { return m_hides; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            m_hides.append(m_clock.elapsed());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer m_clock;
    QList<qint64> m_hides;
};

// Lets the event loop run until the wall clock of `log` passes `ms`.
bool waitUntil(const VisibilityLog& log, qint64 ms)
{
    return QTest::qWaitFor([&log, ms] { return log.now() >= ms; }, int(ms - log.now() + 60000));
}

} // namespace

class TestCornerHUDController final : public QObject
{
    Q_OBJECT

private:
    QPoint m_away{5, 5};

    QPoint onCard(const CornerHUDController& controller) const
    {
        return controller.panel()->mapToGlobal(QPoint(60, 10));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs, "these tests need X11 (xcb)");
        for (const auto* tool : {"xwininfo", "xprop", "xdotool"}) {
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        }
        QVERIFY2(runProbe(u"xprop"_qs, {u"-root"_qs, u"_NET_SUPPORTING_WM_CHECK"_qs})
                     .text.contains(u"window id"_qs),
                 "no window manager runs on this display");
    }

    void init() { QCursor::setPos(m_away); }

    void hideBeforeAnyShowDoesNothing()
    {
        CornerHUDController controller;
        controller.hide();
        QCOMPARE(controller.panel(), nullptr);
        QVERIFY(!controller.isDismissScheduled());
    }

    // The program prepares the window at launch; a controller may also make it on first show.
    static void preparedOrNot()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("made on first show") << false;
        QTest::newRow("prepared before") << true;
    }

    static void prepareIfAsked(CornerHUDController& controller)
    {
        QFETCH(bool, prepared);
        if (!prepared) {
            return;
        }
        controller.prepare();
        QVERIFY(controller.panel());
        QVERIFY(!controller.panel()->isVisible());
        const auto geometry = outsideGeometry(controller.panel()->winId());
        QVERIFY(!geometry || !geometry->viewable);
        QCOMPARE(controller.card(), nullptr);
    }

    void placedInTheCornerWithItsSize_data() { preparedOrNot(); }
    void placedInTheCornerWithItsSize()
    {
        CornerHUDController controller;
        prepareIfAsked(controller);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget* first = nullptr;
        for (const bool withFile : {true, false, true}) {
            controller.show(itemFor(withFile), 60);
            QVERIFY(controller.panel());
            if (first == nullptr) {
                first = controller.panel();
            }
            QCOMPARE(controller.panel(), first);
            const int height = withFile ? 164 : 108;
            const OutsideGeometry expected{
                QRect(area.right() + 1 - 20 - 344, area.bottom() + 1 - 20 - height, 344, height),
                true};
            QTRY_COMPARE_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId()),
                                      std::optional(expected), 10000);
        }
        controller.hide();
        QTRY_COMPARE(outsideGeometry(controller.panel()->winId())->viewable, false);
    }

    void shownOnEveryDesktopAsAToolWindow_data() { preparedOrNot(); }
    void shownOnEveryDesktopAsAToolWindow()
    {
        CornerHUDController controller;
        prepareIfAsked(controller);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (int round = 0; round < 2; ++round) {
            controller.show(itemFor(false), 60);
            const QString id = QString::number(controller.panel()->winId());
            QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
            const QString desktop =
                runProbe(u"xprop"_qs, {u"-id"_qs, id, u"_NET_WM_DESKTOP"_qs}).text;
            QVERIFY2(desktop.contains(u"= 4294967295"_qs), qPrintable(desktop));
            const QString state = runProbe(u"xprop"_qs, {u"-id"_qs, id, u"_NET_WM_STATE"_qs}).text;
            QVERIFY2(state.contains(u"_NET_WM_STATE_ABOVE"_qs), qPrintable(state));
            // What tells any window manager not to hand it the keyboard.
            const QString hints = runProbe(u"xprop"_qs, {u"-id"_qs, id, u"WM_HINTS"_qs}).text;
            QVERIFY2(hints.contains(u"accepts input or input focus: False"_qs), qPrintable(hints));
            controller.hide();
            QTRY_VERIFY(!outsideGeometry(controller.panel()->winId())->viewable);
        }

        // Switching to another desktop leaves the card on the screen.
        const QString count = runProbe(u"xdotool"_qs, {u"get_num_desktops"_qs}).text.trimmed();
        QVERIFY2(count.toInt() >= 2, "the window manager offers a single desktop");
        controller.show(itemFor(true), 60);
        QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
        QVERIFY(runProbe(u"xdotool"_qs, {u"set_desktop"_qs, u"1"_qs}).ok);
        QTRY_COMPARE(runProbe(u"xdotool"_qs, {u"get_desktop"_qs}).text.trimmed(), u"1"_qs);
        QVERIFY(outsideGeometry(controller.panel()->winId())->viewable);
        QVERIFY(runProbe(u"xdotool"_qs, {u"set_desktop"_qs, u"0"_qs}).ok);
        QTRY_COMPARE(runProbe(u"xdotool"_qs, {u"get_desktop"_qs}).text.trimmed(), u"0"_qs);
        controller.hide();
    }

    void staysAboveAndLeavesTheKeyboardAlone()
    {
        // An ordinary window that fills the screen, with a line edit the user types in.
        QWidget editor;
        editor.setObjectName(u"editorWindow"_qs);
        QPalette magenta = editor.palette();
        magenta.setColor(QPalette::Window, QColor(255, 0, 255));
        editor.setPalette(magenta);
        editor.setAutoFillBackground(true);
        auto* line = new QLineEdit(&editor);
        line->setGeometry(20, 20, 300, 30);
        editor.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        line->setFocus();
        const QString editorId = QString::number(editor.winId());
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), editorId, 10000);

        CornerHUDController controller;
        const auto sampleOnCard = [&controller] {
            const QPoint probe = controller.panel()->mapToGlobal(QPoint(330, 100));
            const QImage screen = QGuiApplication::primaryScreen()
                                      ->grabWindow(0, probe.x(), probe.y(), 1, 1)
                                      .toImage();
            return screen.pixelColor(0, 0);
        };
        for (const bool withFile : {false, true, false}) {
            controller.show(itemFor(withFile), 60);
            QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(sampleOnCard(), StudioTheme::matLight(), 10000);
            QCOMPARE(focusedWindow(), editorId);
            QVERIFY(editor.isActiveWindow());
            QCOMPARE(QApplication::focusWidget(), line);

            // The ordinary window raised again still stays below the card.
            editor.raise();
            editor.activateWindow();
            QTest::qWait(0);
            QTRY_COMPARE_WITH_TIMEOUT(sampleOnCard(), StudioTheme::matLight(), 10000);
            controller.hide();
            QTRY_VERIFY(!outsideGeometry(controller.panel()->winId())->viewable);
            QCOMPARE(focusedWindow(), editorId);
        }

        // Keys typed from outside still reach the line edit.
        controller.show(itemFor(true), 60);
        QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
        QVERIFY(runProbe(u"xdotool"_qs, {u"type"_qs, u"--delay"_qs, u"20"_qs, u"gate"_qs}).ok);
        QTRY_COMPARE(line->text(), u"gate"_qs);
        controller.hide();
    }

    void dismissalTiming_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("a second arrival restarts with its own duration") << u"twoArrivals"_qs;
        QTest::newRow("hovering keeps the card, leaving hides it after the delay")
            << u"hoverThenLeave"_qs;
        QTest::newRow("coming back within the delay keeps the card") << u"reenter"_qs;
        QTest::newRow("close hides at once and the old timer spares the next card")
            << u"closeThenNext"_qs;
        QTest::newRow("the duration alone hides an untouched card") << u"untouched"_qs;
    }

    void dismissalTiming()
    {
        QFETCH(QString, scenario);
        constexpr qint64 duration = 1000;
        constexpr auto hoverDelay = 1500ms;
        CornerHUDController controller(hoverDelay);
        controller.show(itemFor(false), 0.001 * duration);
        VisibilityLog log(controller.panel());
        QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);

        if (scenario == u"untouched"_qs) {
            QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 1, 30000);
            QVERIFY(log.hides().first() >= duration);
            QVERIFY(!controller.panel()->isVisible());
        } else if (scenario == u"twoArrivals"_qs) {
            QVERIFY(waitUntil(log, duration / 2));
            const qint64 second = log.now();
            controller.show(itemFor(true), 0.001 * duration);
            QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 1, 30000);
            // Hidden its full duration after the second arrival, not after the first.
            QVERIFY2(
                log.hides().first() >= second + duration,
                qPrintable(u"hidden at %1 ms, second arrival at %2 ms"_qs.arg(log.hides().first())
                               .arg(second)));
        } else if (scenario == u"hoverThenLeave"_qs || scenario == u"reenter"_qs) {
            QCursor::setPos(onCard(controller));
            QTRY_VERIFY(controller.isHovering());
            const qint64 entered = log.now();
            QVERIFY2(entered < duration && log.hides().isEmpty(),
                     "the pointer reached the card only after its duration");
            // Well past the duration the card is still up, with nothing pending.
            QVERIFY(waitUntil(log, 3 * duration));
            QVERIFY(log.hides().isEmpty());
            QVERIFY(controller.panel()->isVisible());
            QVERIFY(!controller.isDismissScheduled());

            // Read before the pointer moves: the card reports the exit after this moment.
            const qint64 left = log.now();
            QCursor::setPos(m_away);
            QTRY_VERIFY(!controller.isHovering());
            if (scenario == u"reenter"_qs) {
                QCursor::setPos(onCard(controller));
                QTRY_VERIFY(controller.isHovering());
                QVERIFY2(log.now() < left + hoverDelay.count() && log.hides().isEmpty(),
                         "the pointer came back only after the delay");
                QVERIFY(waitUntil(log, left + 2 * hoverDelay.count()));
                QVERIFY(log.hides().isEmpty());
                QVERIFY(controller.panel()->isVisible());
                const qint64 leftAgain = log.now();
                QCursor::setPos(m_away);
                QTRY_VERIFY(!controller.isHovering());
                QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 1, 30000);
                QVERIFY(log.hides().first() >= leftAgain + hoverDelay.count());
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 1, 30000);
                QVERIFY2(
                    log.hides().first() >= left + hoverDelay.count(),
                    qPrintable(u"hidden at %1 ms, pointer left at %2 ms"_qs.arg(log.hides().first())
                                   .arg(left)));
            }
        } else if (scenario == u"closeThenNext"_qs) {
            auto* close = controller.card()->findChild<PlainButton*>(u"hudCloseButton"_qs);
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
            QCOMPARE(log.hides().size(), 1);
            QVERIFY(!controller.panel()->isVisible());
            QVERIFY(!controller.isDismissScheduled());
            QTRY_VERIFY(!outsideGeometry(controller.panel()->winId())->viewable);

            const qint64 next = log.now();
            controller.show(itemFor(false), 0.003 * duration);
            QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
            // Past the moment the first card's timer would have fired, the next is still up.
            QVERIFY(waitUntil(log, next + 2 * duration));
            QCOMPARE(log.hides().size(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 2, 30000);
            QVERIFY(log.hides().last() >= next + 3 * duration);
        }
    }

    // While the machine sleeps the card's time stands still: what it had left when the
    // machine went to sleep is what it has once it wakes.
    void sleepDoesNotCountAgainstTheCard()
    {
        CornerHUDController controller;
        controller.resumeAfterSleep(); // nothing paused: harmless
        QVERIFY(!controller.isDismissScheduled());
        controller.show(itemFor(false), 60);
        QVERIFY(controller.isDismissScheduled());
        controller.pauseForSleep();
        QVERIFY(!controller.isDismissScheduled());
        const auto left = controller.dismissRemaining();
        QVERIFY(left > 50s && left <= 60s);
        QVERIFY(controller.panel()->isVisible());

        controller.resumeAfterSleep();
        QVERIFY(controller.isDismissScheduled());
        QVERIFY(controller.dismissRemaining() <= left);
        QVERIFY(controller.dismissRemaining() > 50s);

        // A card hidden while asleep is not brought back by its old time.
        controller.pauseForSleep();
        controller.hide();
        controller.resumeAfterSleep();
        QVERIFY(!controller.isDismissScheduled());
        QCOMPARE(controller.dismissRemaining(), 0ms);
    }

    void cardsAreReplacedNotStacked()
    {
        CornerHUDController controller;
        controller.show(itemFor(false), 60);
        QPointer<CornerHUDView> first = controller.card();
        controller.show(itemFor(true), 60);
        QVERIFY(controller.card() != first);
        QTRY_VERIFY(first.isNull());
        QCOMPARE(controller.panel()->findChildren<CornerHUDView*>().size(), 1);
        QCOMPARE(controller.panel()->findChild<CornerHUDView*>(u"cornerHUDView"_qs),
                 controller.card());
        controller.hide();
    }
};

QTEST_MAIN(TestCornerHUDController)
#include "tst_cornerhudcontroller.moc"
