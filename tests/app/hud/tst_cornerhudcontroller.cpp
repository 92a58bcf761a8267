// The corner window that carries the arrival cards, checked from outside the process where
// the window manager decides (xwininfo, xprop, xdotool): where it lands and how large it is,
// that it stays above other windows and on every desktop without taking the keyboard, and
// when it goes away. The same program runs on a display without any window manager, where
// the window must land, stay and answer clicks on its own (VELLUMTIDE_EXPECT_NO_WM set).

#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"
#include "support/ScopedEnvironment.h"
#include "support/XClip.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstring>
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
    bool overrideRedirect = false;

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
    geometry.overrideRedirect = field(u"Override Redirect State"_qs) == u"yes"_qs;
    return geometry;
}

QString focusedWindow()
{
    return runProbe(u"xdotool"_qs, {u"getwindowfocus"_qs}).text.trimmed();
}

bool windowManagerRuns()
{
    return runProbe(u"xprop"_qs, {u"-root"_qs, u"_NET_SUPPORTING_WM_CHECK"_qs})
        .text.contains(u"window id"_qs);
}

// A real button press and release at `point` on the screen, as the user's click arrives.
bool clickOnScreen(QPoint point)
{
    return runProbe(u"xdotool"_qs, {u"mousemove"_qs, QString::number(point.x()),
                                    QString::number(point.y()), u"click"_qs, u"1"_qs})
        .ok;
}

// An ordinary window filling the work area with a line edit that holds the keyboard.
class Editor final
{
public:
    Editor()
    {
        QPalette magenta = m_window.palette();
        magenta.setColor(QPalette::Window, QColor(255, 0, 255));
        m_window.setPalette(magenta);
        m_window.setAutoFillBackground(true);
        m_line = new QLineEdit(&m_window);
        m_line->setGeometry(20, 20, 300, 30);
        m_window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    }

    QWidget& window() { return m_window; }
    QLineEdit* line() const { return m_line; }
    QString id() const { return QString::number(m_window.winId()); }

    // Shows it and waits until the X server gives it the input focus.
    bool showFocused()
    {
        m_window.show();
        m_window.activateWindow();
        if (!QTest::qWaitForWindowActive(&m_window)) {
            return false;
        }
        m_line->setFocus();
        return QTest::qWaitFor([this] { return focusedWindow() == id(); }, 10000);
    }

private:
    QWidget m_window;
    QLineEdit* m_line; // child of m_window
};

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

// Answers workspace questions on a local socket as sway's IPC does, with `answer`.
class FakeSwayIpc final
{
public:
    explicit FakeSwayIpc(QByteArray answer)
        : m_answer(std::move(answer))
    {
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // "i3-ipc", length 0, type 1 (the workspaces).
                if (socket->bytesAvailable() < 14) {
                    return;
                }
                const QByteArray asked = socket->readAll();
                ++m_questions;
                std::uint32_t type = 0;
                std::memcpy(&type, asked.constData() + 10, sizeof(type));
                QByteArray reply = QByteArrayLiteral("i3-ipc");
                const std::uint32_t fields[2] = {std::uint32_t(m_answer.size()), type};
                reply.append(reinterpret_cast<const char*>(fields), sizeof(fields));
                socket->write(reply + m_answer);
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        });
    }

    bool listen() { return m_server.listen(m_dir.filePath(u"sway-ipc.sock"_qs)); }
    QByteArray path() const { return m_server.fullServerName().toLocal8Bit(); }
    int questions() const { return m_questions; }

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
    QByteArray m_answer;
    int m_questions = 0;
};

QByteArray workspacesJson(const QRect& visible, const QRect& hidden)
{
    const auto workspace = [](const QString& name, const QRect& rect, bool shown) {
        return QJsonObject{{u"name"_qs, name},
                           {u"visible"_qs, shown},
                           {u"focused"_qs, shown},
                           {u"rect"_qs, QJsonObject{{u"x"_qs, rect.x()},
                                                    {u"y"_qs, rect.y()},
                                                    {u"width"_qs, rect.width()},
                                                    {u"height"_qs, rect.height()}}}};
    };
    return QJsonDocument(
               QJsonArray{workspace(u"2"_qs, hidden, false), workspace(u"1"_qs, visible, true)})
        .toJson(QJsonDocument::Compact);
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
        if (qEnvironmentVariableIsSet("VELLUMTIDE_EXPECT_NO_WM")) {
            QVERIFY2(!windowManagerRuns(), "a window manager runs on this display");
            return;
        }
        QVERIFY2(windowManagerRuns(), "no window manager runs on this display");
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
                true, true};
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

    // Three cards in a row, each in the corner of the work area and above a window opened
    // after it, with the keyboard left where it was; one click on a card's button acts. Runs
    // with and without a window manager: the window is placed and stacked by the program.
    void threeCardsInARowKeepTheKeyboardWhereItWas()
    {
        const bool managed = windowManagerRuns();
        std::optional<QRect> workArea;
        if (!managed) {
            // What a desktop publishes for its panels: 40 px kept free at the bottom.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            workArea = screen.adjusted(0, 0, 0, -40);
            QVERIFY(runProbe(u"xprop"_qs, {u"-root"_qs, u"-f"_qs, u"_NET_WORKAREA"_qs, u"32c"_qs,
                                           u"-set"_qs, u"_NET_WORKAREA"_qs,
                                           u"%1,%2,%3,%4"_qs.arg(workArea->x())
                                               .arg(workArea->y())
                                               .arg(workArea->width())
                                               .arg(workArea->height())})
                        .ok);
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->availableGeometry(),
                                      *workArea, 10000);
        }
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

        Editor editor;
        QVERIFY(editor.showFocused());
        CornerHUDController controller;
        const auto sampleOnCard = [&controller] {
            const QPoint probe = controller.panel()->mapToGlobal(QPoint(330, 100));
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, probe.x(), probe.y(), 1, 1)
                .toImage()
                .pixelColor(0, 0);
        };
        for (int round = 0; round < 3; ++round) {
            HandoffItem item = itemFor(false);
            item.text = u"card %1"_qs.arg(round + 1);
            controller.show(item, 60, ArrivalCopy::offered);
            const OutsideGeometry expected{
                QRect(area.right() + 1 - 20 - 344, area.bottom() + 1 - 20 - 108, 344, 108), true,
                true};
            QTRY_COMPARE_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId()),
                                      std::optional(expected), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(sampleOnCard(), StudioTheme::matLight(), 10000);
            QCOMPARE(focusedWindow(), editor.id());

            // A window opened while the card is up goes below it.
            QWidget later;
            later.setGeometry(area);
            later.setAttribute(Qt::WA_ShowWithoutActivating);
            later.show();
            QVERIFY(QTest::qWaitForWindowExposed(&later));
            QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(later.winId())->viewable, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(sampleOnCard(), StudioTheme::matLight(), 10000);
            later.hide();

            // One real click copies; the keyboard stays with the editor.
            auto* copy = controller.card()->findChild<PlainButton*>(u"hudCopyButton"_qs);
            QVERIFY(copy);
            QVERIFY(clickOnScreen(copy->mapToGlobal(copy->rect().center())));
            QTRY_COMPARE_WITH_TIMEOUT(test::readWithXclip(u"UTF8_STRING"_qs).bytes,
                                      item.text->toUtf8(), 10000);
            QCOMPARE(copy->text(), u"Copied"_qs);
            QCOMPARE(focusedWindow(), editor.id());

            // And one on the close button takes the card away.
            auto* close = controller.card()->findChild<PlainButton*>(u"hudCloseButton"_qs);
            QVERIFY(close);
            QVERIFY(clickOnScreen(close->mapToGlobal(close->rect().center())));
            QTRY_VERIFY_WITH_TIMEOUT(!outsideGeometry(controller.panel()->winId())->viewable,
                                     10000);
            QCOMPARE(focusedWindow(), editor.id());
            QCursor::setPos(m_away);
        }

        // Keys typed from outside still reach the line edit.
        QVERIFY(runProbe(u"xdotool"_qs, {u"type"_qs, u"--delay"_qs, u"20"_qs, u"gate"_qs}).ok);
        QTRY_COMPARE(editor.line()->text(), u"gate"_qs);
        QGuiApplication::clipboard()->clear();
        if (workArea) {
            QVERIFY(runProbe(u"xprop"_qs, {u"-root"_qs, u"-remove"_qs, u"_NET_WORKAREA"_qs}).ok);
        }
    }

    // XWayland publishes no work area: under sway the card keeps clear of its bars by
    // asking sway which part of the screen its workspace takes.
    void keepsClearOfSwaysBars_data()
    {
        QTest::addColumn<bool>("fromSway");
        QTest::newRow("sway answers") << true;
        QTest::newRow("something else answers") << false;
    }

    void keepsClearOfSwaysBars()
    {
        QFETCH(bool, fromSway);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // A 23 px bar at the bottom, as swaybar's default takes.
        const QRect workspace = screen.adjusted(0, 0, 0, -23);
        FakeSwayIpc ipc(fromSway ? workspacesJson(workspace, screen.adjusted(0, 0, 0, -200))
                                 : QByteArrayLiteral("not a workspace list"));
        QVERIFY(ipc.listen());
        const test::ScopedEnvironment sway("SWAYSOCK", ipc.path());
        CornerHUDController controller;
        QTRY_VERIFY(ipc.questions() >= 1);
        const QRect area = fromSway ? available.intersected(workspace) : available;
        for (const bool withFile : {false, true}) {
            controller.show(itemFor(withFile), 60);
            const int height = withFile ? 164 : 108;
            const QRect expected(area.right() + 1 - 20 - 344, area.bottom() + 1 - 20 - height, 344,
                                 height);
            QTRY_COMPARE_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->rect, expected,
                                      10000);
        }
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
        QTest::newRow("a card closed under the pointer leaves the next its duration")
            << u"closedUnderThePointer"_qs;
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
            // Gone from the screen as well, with nothing else happening on the display.
            QTRY_VERIFY_WITH_TIMEOUT(!outsideGeometry(controller.panel()->winId())->viewable,
                                     10000);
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
        } else if (scenario == u"closedUnderThePointer"_qs) {
            QCursor::setPos(onCard(controller));
            QTRY_VERIFY(controller.isHovering());
            auto* close = controller.card()->findChild<PlainButton*>(u"hudCloseButton"_qs);
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
            QVERIFY(!controller.panel()->isVisible());
            QTRY_VERIFY(!outsideGeometry(controller.panel()->winId())->viewable);
            QCursor::setPos(m_away);

            const qint64 next = log.now();
            controller.show(itemFor(false), 0.001 * duration);
            QTRY_VERIFY_WITH_TIMEOUT(outsideGeometry(controller.panel()->winId())->viewable, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(log.hides().size(), 2, 30000);
            QVERIFY(log.hides().last() >= next + duration);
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
