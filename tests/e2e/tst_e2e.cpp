// The whole program as a user meets it: the built program on a display with a window manager,
// a tray and an accessibility bus, avahi-daemon and the relay emulator, driven only from
// outside: the phone simulator, the accessibility tree (as a screen reader reads and drives
// it), the keyboard and pointer through xdotool, xclip and screenshots. Each scenario is its
// own CTest test (tst_e2e_<scenario>) on its own display.
#include "EndToEndScenario.h"
#include "ProgramTree.h"
#include "ScreenChecks.h"
#include "app/shell/ShellTestKit.h"
#include "crypto/PairingKey.h"
#include "support/AvahiBrowse.h"
#include "support/DesktopProbe.h"
#include "support/LoopbackClient.h"
#include "support/XClip.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

// Text recognition ("Copy Text", the QR code read from a screenshot) takes seconds on a loaded
// machine.
constexpr int readWaitMs = 90000;

const QColor studioTeal(0x0D, 0x94, 0x88);
const QColor localEmerald(0x05, 0x96, 0x69);
const QColor relayAmber(0xD9, 0x77, 0x06);
// The card's "RELAY" badge text.
const QColor relayBadgeText(250, 191, 36);

// Draws `text` in black on white with ImageMagick, at a size that recognition reads back.
bool writeImage(const QString& path, const QString& text, const QString& background = u"white"_qs)
{
    QProcess convert;
    convert.start(u"convert"_qs, {u"-size"_qs, u"480x140"_qs, u"xc:"_qs + background, u"-font"_qs,
                                  u"DejaVu-Sans"_qs, u"-pointsize"_qs, u"32"_qs, u"-fill"_qs,
                                  u"black"_qs, u"-annotate"_qs, u"+24+82"_qs, text, path});
    return convert.waitForFinished(30000) && convert.exitCode() == 0 && QFile::exists(path);
}

QString pairIdIn(const QString& pairingFile)
{
    QFile file(pairingFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(u"pairId"_qs).toString();
}

// The card of `pid` once it stands at `place`.
std::optional<XWindow> waitForCard(qint64 pid, const QRect& place)
{
    std::optional<XWindow> card;
    (void)QTest::qWaitFor(
        [&] {
            for (const XWindow& window : cardsOf(pid)) {
                if (window.geometry == place) {
                    card = window;
                    return true;
                }
            }
            return false;
        },
        windowWaitMs);
    return card;
}

// Waits, by the clock, until `ready` holds: QTRY_* counts its polling steps instead, which
// stretches its limit many times over when each check runs tools for seconds.
template <typename Ready> bool waitFor(Ready ready, int milliseconds)
{
    return QTest::qWaitFor(ready, milliseconds);
}

// Pairs the simulator from screenshots (saved as qr.png of the scenario) until one shows the
// code of the pairing `pairId`; the last run of the simulator.
PhoneToolRun pairFromQrOnScreen(const EndToEndScenario& scenario, const QString& pairId)
{
    const QString shot = scenario.file(u"qr.png"_qs);
    PhoneToolRun run;
    const bool paired = waitFor(
        [&] {
            return saveScreenshot(shot) &&
                   (run = scenario.phone(
                        {u"pair"_qs, u"--qr"_qs, shot, u"--name"_qs, u"E2E Phone"_qs}))
                           .exitCode == 0 &&
                   pairIdIn(scenario.file(u"phone/pairing.json"_qs)) == pairId;
        },
        readWaitMs);
    if (!paired && run.exitCode == 0)
        run.exitCode = -1; // paired with an older code
    return run;
}

QString describeCards(qint64 pid)
{
    QStringList found;
    for (const XWindow& window : cardsOf(pid)) {
        const QRect& g = window.geometry;
        found << u"%1x%2+%3+%4"_qs.arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y());
    }
    return u"cards: "_qs + (found.isEmpty() ? u"none"_qs : found.join(u", "_qs));
}

bool sameImage(const QByteArray& png, const QString& file)
{
    const QImage shown = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QImage sent = QImage(file).convertToFormat(QImage::Format_RGB32);
    return !sent.isNull() && shown == sent;
}

QString describeTree(qint64 pid)
{
    const auto tree = accessibleTree(pid);
    return tree ? tree->describe() : u"(the program is not on the accessibility bus)"_qs;
}

// The tree once the popover's first history row is named with `text` and `badge`; the row
// is copied into `row`.
std::optional<AccessibleNode> waitForFirstRow(qint64 pid, const QString& text, const QString& badge,
                                              AccessibleNode& row)
{
    return waitForTree(
        pid,
        [&](const AccessibleNode& tree) {
            const auto rows = historyRows(tree);
            if (rows.isEmpty() || !rows.first()->name.contains(text) ||
                !rows.first()->name.contains(badge))
                return false;
            row = *rows.first();
            return true;
        },
        treeWaitMs);
}

// The channel badge inside a history row: the label that reads `word`.
std::optional<QRect> badgeIn(const AccessibleNode& row, const QString& word)
{
    const AccessibleNode* badge = row.find(role::label, word);
    return badge ? badge->rect : std::nullopt;
}

// Types `keys` (xdotool's names: "Tab", "shift+Tab", "space", "Return", "Escape", "Down").
void typeKeys(const QString& keys)
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_qs, {u"key"_qs, u"--clearmodifiers"_qs, keys});
    xdotool.waitForFinished(20000);
}

// Types `keys` and waits until the focus rests on a control other than `from`; that
// control, or nothing when the focus did not move.
std::optional<AccessibleNode> moveFocus(qint64 pid, const QString& keys, const AccessibleNode& from)
{
    typeKeys(keys);
    std::optional<AccessibleNode> focused;
    (void)waitForTree(
        pid,
        [&](const AccessibleNode& tree) {
            const AccessibleNode* now = tree.focused();
            if (!now || (now->role == from.role && now->name == from.name))
                return false;
            focused = *now;
            return true;
        },
        treeWaitMs);
    return focused;
}

// The tree once the focus rests on the control with `role` and `name`.
std::optional<AccessibleNode> waitForFocus(qint64 pid, const QString& role, const QString& name)
{
    return waitForTree(
        pid,
        [&](const AccessibleNode& tree) {
            const AccessibleNode* focused = tree.focused();
            return focused && focused->role == role && focused->name == name;
        },
        treeWaitMs);
}

QString roleAndName(const AccessibleNode& node)
{
    return node.role + u" '"_qs + node.name + u'\'';
}

// Where the focus is and what the history holds: short enough for a failure message.
QString focusReport(qint64 pid)
{
    const auto tree = accessibleTree(pid);
    if (!tree)
        return u"(the program is not on the accessibility bus)"_qs;
    const AccessibleNode* focused = tree->focused();
    QStringList rows;
    for (const AccessibleNode* row : historyRows(*tree))
        rows << roleAndName(*row);
    return u"focus: "_qs + (focused ? roleAndName(*focused) : u"none"_qs) + u"; rows: "_qs +
           rows.join(u", "_qs);
}

// One control a screen reader must find: its role, name, and the states it must have.
struct Expected
{
    QString role;
    QString name;
    QStringList states = {};
    QString description = {};
};

// Checks that every expected control shows in `tree` as described; the failures, one a line.
QString missingFrom(const AccessibleNode& tree, const QList<Expected>& expected)
{
    QStringList missing;
    for (const Expected& want : expected) {
        const AccessibleNode* node = tree.find(want.role, want.name);
        if (!node) {
            missing << u"no "_qs + want.role + u" '"_qs + want.name + u'\'';
            continue;
        }
        for (const QString& state : want.states) {
            if (!node->has(state))
                missing << roleAndName(*node) + u" is not "_qs + state;
        }
        if (!want.description.isEmpty() && node->description != want.description)
            missing << roleAndName(*node) + u" is described as '"_qs + node->description +
                           u"', not '"_qs + want.description + u'\'';
    }
    return missing.join(u'\n');
}

QStringList localRoute(quint16 port)
{
    return {u"--host"_qs, u"127.0.0.1"_qs, u"--port"_qs, QString::number(port)};
}

} // namespace

class EndToEndTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(programPath), qPrintable(programPath));
        QProcess check;
        check.start(u"avahi-daemon"_qs, {u"--check"_qs});
        QVERIFY2(check.waitForFinished(20000) && check.exitCode() == 0,
                 "avahi-daemon is not running (scripts/test-services.sh: vt_start_avahi)");
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "no session bus with an accessibility bus (run-in-desktop.sh --a11y)");
    }

    // First start: the popover opens by itself, waiting to pair; "Pair Phone" shows the QR
    // code, which the simulator reads from a screenshot, and then it finds the desktop.
    void firstStart()
    {
        EndToEndScenario scenario(u"firstStart"_qs);
        QVERIFY2(scenario.start(), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();

        const auto waiting = waitForTree(
            pid,
            [](const AccessibleNode& tree) {
                return statusText(tree) == u"Waiting to Pair" &&
                       tree.find(role::button, u"Pair Phone"_qs);
            },
            treeWaitMs);
        scenario.step(u"waiting-to-pair"_qs);
        QVERIFY2(waiting && statusText(*waiting) == u"Waiting to Pair",
                 qPrintable(describeTree(pid)));
        QVERIFY(popoverOf(pid));

        const QString pressed = press(pid, role::button, u"Pair Phone"_qs);
        QVERIFY2(pressed.isEmpty(), qPrintable(pressed));
        const auto desktopPairing = scenario.home().pairing();
        QVERIFY(desktopPairing);
        const auto page = waitForNode(pid, role::image, u"Pairing QR code"_qs);
        QVERIFY2(page, qPrintable(describeTree(pid)));
        QCOMPARE(page->find(role::image, u"Pairing QR code"_qs)->description,
                 u"Pairing code for "_qs + desktopPairing->macName);
        const PhoneToolRun paired = pairFromQrOnScreen(scenario, desktopPairing->pairId);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        scenario.step(u"qr-shown"_qs, scenario.file(u"qr.png"_qs));

        // The simulator announced itself: the pill names it.
        const auto named = waitForTree(
            pid, [](const AccessibleNode& tree) { return statusText(tree) == u"E2E Phone"; },
            treeWaitMs);
        scenario.step(u"phone-named"_qs);
        QVERIFY2(named, qPrintable(describeTree(pid)));

        const PhoneToolRun found = scenario.phone({u"discover"_qs});
        scenario.step(u"discovered"_qs);
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        const QStringList fields = QString::fromUtf8(found.out).trimmed().split(u' ');
        QVERIFY2(fields.size() >= 3 && fields[1] == QString::number(scenario.port()),
                 qPrintable(found.describe()));
    }

    // The first start and the pairing with the keyboard alone: the focus starts on the first
    // control, Tab and Shift+Tab go round every control in the order they show, Space and
    // Enter act, the arrows move through the history, Escape leaves the pairing page and
    // then closes the popover.
    void keyboardOnly()
    {
        EndToEndScenario scenario(u"keyboardOnly"_qs);
        QVERIFY2(scenario.start(), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();

        const auto focused = waitForFocus(pid, role::button, u"Pair Phone"_qs);
        scenario.step(u"opened"_qs);
        QVERIFY2(focused, qPrintable(focusReport(pid)));
        const AccessibleNode first = *focused->focused();

        // Round the popover with Tab, and back with Shift+Tab.
        const QStringList order{u"Send Clipboard to Phone"_qs, u"Auto-Copy"_qs, u"Preferences…"_qs,
                                u"Quit"_qs, u"Pair Phone"_qs};
        QStringList seen;
        AccessibleNode at = first;
        for (int i = 0; i < order.size(); ++i) {
            const auto next = moveFocus(pid, u"Tab"_qs, at);
            QVERIFY2(next, qPrintable(u"Tab did not move the focus from "_qs + roleAndName(at)));
            seen << next->name;
            at = *next;
        }
        QCOMPARE(seen, order);
        seen.clear();
        for (int i = 0; i < order.size(); ++i) {
            const auto next = moveFocus(pid, u"shift+Tab"_qs, at);
            QVERIFY2(next,
                     qPrintable(u"Shift+Tab did not move the focus from "_qs + roleAndName(at)));
            seen << next->name;
            at = *next;
        }
        QStringList backwards{u"Quit"_qs, u"Preferences…"_qs, u"Auto-Copy"_qs,
                              u"Send Clipboard to Phone"_qs, u"Pair Phone"_qs};
        QCOMPARE(seen, backwards);

        // Space flips the auto-copy switch, and the tree says so.
        const auto quit = moveFocus(pid, u"shift+Tab"_qs, at);
        QVERIFY2(quit && quit->name == u"Quit", qPrintable(focusReport(pid)));
        const auto preferences = moveFocus(pid, u"shift+Tab"_qs, *quit);
        QVERIFY2(preferences && preferences->name == u"Preferences…", qPrintable(focusReport(pid)));
        const auto toggle = moveFocus(pid, u"shift+Tab"_qs, *preferences);
        QVERIFY2(toggle && toggle->role == role::checkBox && toggle->has(u"checked"_qs),
                 qPrintable(focusReport(pid)));
        for (const bool checked : {false, true}) {
            typeKeys(u"space"_qs);
            QVERIFY2(waitForTree(
                         pid,
                         [&](const AccessibleNode& tree) {
                             const AccessibleNode* node =
                                 tree.find(role::checkBox, u"Auto-Copy"_qs);
                             return node && node->has(u"checked"_qs) == checked;
                         },
                         treeWaitMs),
                     qPrintable(focusReport(pid)));
        }

        // Back to "Pair Phone"; Space opens the pairing page.
        const auto preferencesAgain = moveFocus(pid, u"Tab"_qs, *toggle);
        QVERIFY2(preferencesAgain && preferencesAgain->name == u"Preferences…",
                 qPrintable(focusReport(pid)));
        const auto quitAgain = moveFocus(pid, u"Tab"_qs, *preferencesAgain);
        QVERIFY2(quitAgain && quitAgain->name == u"Quit", qPrintable(focusReport(pid)));
        const auto pair = moveFocus(pid, u"Tab"_qs, *quitAgain);
        QVERIFY2(pair && pair->name == u"Pair Phone", qPrintable(focusReport(pid)));
        typeKeys(u"space"_qs);
        QVERIFY2(waitForNode(pid, role::image, u"Pairing QR code"_qs),
                 qPrintable(focusReport(pid)));
        const auto desktopPairing = scenario.home().pairing();
        QVERIFY(desktopPairing);
        const PhoneToolRun paired = pairFromQrOnScreen(scenario, desktopPairing->pairId);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        scenario.step(u"qr-shown"_qs, scenario.file(u"qr.png"_qs));

        // Escape leaves the page; the focus is back on the first control.
        typeKeys(u"Escape"_qs);
        const auto back = waitForTree(
            pid,
            [](const AccessibleNode& tree) {
                const AccessibleNode* now = tree.focused();
                return statusText(tree) == u"E2E Phone" && now && now->name == u"Pair Phone" &&
                       !tree.find(role::image, u"Pairing QR code"_qs);
            },
            treeWaitMs);
        scenario.step(u"history-page"_qs);
        QVERIFY2(back, qPrintable(focusReport(pid)));
        QVERIFY(popoverOf(pid));

        // Two items while the popover stays open: the newest is the first row.
        for (const QString& text : {u"first note"_qs, u"second note"_qs}) {
            const PhoneToolRun sent =
                scenario.phone(QStringList{u"send"_qs, u"text"_qs, u"--text"_qs, text} +
                               localRoute(scenario.port()));
            QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        }
        QVERIFY2(waitForTree(
                     pid, [](const AccessibleNode& tree) { return historyRows(tree).size() == 2; },
                     treeWaitMs),
                 qPrintable(focusReport(pid)));
        at = *back->focused();
        for (const QString& expected : {u"Send Clipboard to Phone"_qs, u"Auto-Copy"_qs}) {
            const auto next = moveFocus(pid, u"Tab"_qs, at);
            QVERIFY2(next && next->name == expected, qPrintable(focusReport(pid)));
            at = *next;
        }
        const auto newest = moveFocus(pid, u"Tab"_qs, at);
        QVERIFY2(newest && newest->role == role::listItem && newest->name.contains(u"second note"),
                 qPrintable(focusReport(pid)));
        const auto older = moveFocus(pid, u"Down"_qs, *newest);
        QVERIFY2(older && older->role == role::listItem && older->name.contains(u"first note"),
                 qPrintable(focusReport(pid)));
        // The last arrival is on the clipboard; Enter on the older row copies that one again.
        QCOMPARE(QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes), u"second note"_qs);
        typeKeys(u"Return"_qs);
        QString clipboard;
        QVERIFY2(waitFor(
                     [&] {
                         clipboard = QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes);
                         return clipboard == u"first note";
                     },
                     treeWaitMs),
                 qPrintable(clipboard));
        const auto after = moveFocus(pid, u"Tab"_qs, *older);
        QVERIFY2(after && after->name == u"Preferences…", qPrintable(focusReport(pid)));

        // Escape on the history closes the popover.
        typeKeys(u"Escape"_qs);
        QVERIFY2(waitFor([&] { return !popoverOf(pid); }, windowWaitMs), "the popover stayed open");
        scenario.step(u"closed"_qs);
    }

    // What a screen reader finds on each screen: every control and state text with its role,
    // name and state; the cards announce themselves as they show.
    void accessibilityTree()
    {
        EndToEndScenario scenario(u"accessibilityTree"_qs);
        QVERIFY2(scenario.startPaired(true), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();

        // The popover without history.
        const QList<Expected> emptyPopover{
            {role::button, u"Pair Phone"_qs, {u"focusable"_qs}},
            {role::label, u"E2E Phone"_qs, {}, u"Link status"_qs},
            {role::button, u"Send Clipboard to Phone"_qs, {u"focusable"_qs}},
            {role::label, u"RECENT HANDOFFS"_qs},
            {role::checkBox, u"Auto-Copy"_qs, {u"focusable"_qs, u"checked"_qs}},
            {role::label, u"Take a screenshot on Android"_qs},
            {role::label, u"It will land straight on your clipboard."_qs},
            {role::button, u"Preferences…"_qs, {u"focusable"_qs}},
            {role::button, u"Quit"_qs, {u"focusable"_qs}},
        };
        auto tree = waitForTree(
            pid,
            [&](const AccessibleNode& read) { return missingFrom(read, emptyPopover).isEmpty(); },
            treeWaitMs);
        scenario.step(u"popover-empty"_qs);
        QVERIFY2(tree, qPrintable(missingFrom(*accessibleTree(pid), emptyPopover) + u"\n"_qs +
                                  describeTree(pid)));

        // An arrival is announced: the card shows as a notification with its headline and
        // second line, and it never takes the focus.
        AccessibilityEvents events(pid);
        QVERIFY2(events.waitUntilListening(treeWaitMs), "no accessibility event listener");
        QVERIFY(closePopover(pid));
        const QString link = u"https://example.org/handoff"_qs;
        const PhoneToolRun sent = scenario.phone(
            QStringList{u"send"_qs, u"link"_qs, u"--text"_qs, link} + localRoute(scenario.port()));
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        const auto announced = events.waitFor(
            [&](const AccessibilityEvents::Event& event) {
                return event.type == u"object:state-changed:showing" && event.detail1 == 1 &&
                       event.role == role::notification && event.name == link;
            },
            treeWaitMs);
        QVERIFY2(announced, qPrintable(events.describe()));
        QCOMPARE(announced->description, u"Link copied to clipboard"_qs);
        const QList<Expected> linkCard{
            {role::notification, link, {}, u"Link copied to clipboard"_qs},
            {role::label, u"LOCAL"_qs},
            {role::button, u"Open Link"_qs},
            {role::button, u"Close"_qs},
        };
        tree = waitForTree(
            pid, [&](const AccessibleNode& read) { return missingFrom(read, linkCard).isEmpty(); },
            treeWaitMs);
        scenario.step(u"link-card"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        QVERIFY2(!shownCard(*tree)->has(u"focused"_qs), qPrintable(describeTree(pid)));
        const QString closed = press(pid, role::button, u"Close"_qs);
        QVERIFY2(closed.isEmpty(), qPrintable(closed));
        QVERIFY(waitFor([&] { return cardsOf(pid).isEmpty(); }, windowWaitMs));

        // A large request shows the receiving card with its progress as a value.
        const QByteArray body(2 * 1024 * 1024, 'x');
        const QByteArray request = httpRequest(body);
        LoopbackClient client(scenario.port());
        QVERIFY(client.isConnected());
        QVERIFY(client.write(QByteArrayView(request).first(request.size() - body.size() / 2)));
        const auto receiving = waitForTree(
            pid,
            [](const AccessibleNode& read) {
                const AccessibleNode* card = shownCard(read);
                const AccessibleNode* bar = card ? card->find([](const AccessibleNode& node) {
                    return node.role == role::progressBar;
                })
                                                 : nullptr;
                return card && card->name == u"Receiving…" && bar && bar->value &&
                       *bar->value >= 40 && *bar->value <= 60;
            },
            treeWaitMs);
        scenario.step(u"receiving-card"_qs);
        QVERIFY2(receiving, qPrintable(describeTree(pid)));
        QVERIFY2(shownCard(*receiving)->description.contains(u" of "),
                 qPrintable(describeTree(pid)));
        client.close();
        QVERIFY2(waitForNode(pid, role::notification, u"Transfer failed"_qs),
                 qPrintable(describeTree(pid)));
        QVERIFY(press(pid, role::button, u"Close"_qs).isEmpty());
        QVERIFY(waitFor([&] { return cardsOf(pid).isEmpty(); }, windowWaitMs));

        // The popover with history: the row says kind, title, channel and age.
        QVERIFY(openPopover(pid));
        AccessibleNode row;
        tree = waitForFirstRow(pid, link, u"LOCAL"_qs, row);
        scenario.step(u"popover-history"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        QVERIFY2(row.name.startsWith(u"Link, "_qs + link + u", LOCAL, "_qs), qPrintable(row.name));
        QVERIFY2(row.has(u"focusable"_qs) && row.actions.contains(u"Press"_qs),
                 qPrintable(row.describe()));
        QVERIFY(tree->find(role::list, QString()) ||
                tree->find([](const AccessibleNode& node) { return node.role == role::list; }));

        // The pairing page.
        QVERIFY(press(pid, role::button, u"Pair Phone"_qs).isEmpty());
        const auto macName = scenario.home().pairing()->macName;
        const QList<Expected> pairingPage{
            {role::label, u"Pair Android Phone"_qs},
            {role::image, u"Pairing QR code"_qs, {}, u"Pairing code for "_qs + macName},
            {role::button, u"Rotate Pairing Key"_qs, {u"focusable"_qs}},
            {role::button, u"Done"_qs, {u"focusable"_qs}},
            {role::button, u"History"_qs, {u"focusable"_qs}},
        };
        tree = waitForTree(
            pid,
            [&](const AccessibleNode& read) { return missingFrom(read, pairingPage).isEmpty(); },
            treeWaitMs);
        scenario.step(u"pairing-page"_qs);
        QVERIFY2(tree, qPrintable(missingFrom(*accessibleTree(pid), pairingPage) + u"\n"_qs +
                                  describeTree(pid)));
        // Every control there is named: nothing a screen reader would call "button".
        const auto unnamed = tree->findAll([](const AccessibleNode& node) {
            return (node.role == role::button || node.role == role::checkBox ||
                    node.role == role::listItem) &&
                   node.name.trimmed().isEmpty();
        });
        QVERIFY2(unnamed.isEmpty(), qPrintable(describeTree(pid)));
        qInfo("%s", qPrintable(describeTree(pid)));

        // The tray icon's menu.
        QVERIFY(closePopover(pid));
        const auto icon = trayIconOf(pid);
        QVERIFY(icon);
        QProcess xdotool;
        xdotool.start(u"xdotool"_qs,
                      {u"mousemove"_qs, QString::number(icon->geometry.center().x()),
                       QString::number(icon->geometry.center().y()), u"click"_qs, u"3"_qs});
        QVERIFY(xdotool.waitForFinished(20000));
        const QList<Expected> trayMenu{
            {u"menu item"_qs, u"Open"_qs},
            {u"menu item"_qs, u"Pair Phone"_qs},
            {u"menu item"_qs, u"Preferences…"_qs},
            {u"menu item"_qs, u"Quit"_qs},
        };
        tree = waitForTree(
            pid, [&](const AccessibleNode& read) { return missingFrom(read, trayMenu).isEmpty(); },
            treeWaitMs);
        scenario.step(u"tray-menu"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        typeKeys(u"Escape"_qs);
    }

    // Every kind over the local network: the card in the corner with its dark header, the
    // content on the clipboard, and the item first in the popover's history with LOCAL.
    void localKinds()
    {
        EndToEndScenario scenario(u"localKinds"_qs);
        QVERIFY2(scenario.startPaired(true), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        QVERIFY(closePopover(pid));

        const QString screenshotFile = scenario.file(u"receipt.png"_qs);
        QVERIFY(writeImage(screenshotFile, u"Receipt 17"_qs));
        const QString photoFile = scenario.file(u"holiday.jpg"_qs);
        QVERIFY(writeImage(photoFile, u"Harbour"_qs, u"skyblue"_qs));

        struct Kind
        {
            QString name;
            QStringList payload;
            QString title;    // what the history row's title shows
            QString content;  // the clipboard's text, or the image file sent
            QString headline; // what the card is named
        };
        const QList<Kind> kinds{
            {u"screenshot"_qs,
             {u"--file"_qs, screenshotFile},
             u"receipt.png"_qs,
             screenshotFile,
             u"Screenshot Ready"_qs},
            {u"photo"_qs,
             {u"--file"_qs, photoFile},
             u"holiday.jpg"_qs,
             photoFile,
             u"Photo Ready"_qs},
            {u"link"_qs,
             {u"--text"_qs, u"https://example.org/handoff"_qs},
             u"https://example.org/handoff"_qs,
             u"https://example.org/handoff"_qs,
             u"https://example.org/handoff"_qs},
            {u"text"_qs,
             {u"--text"_qs, u"Meeting notes ready"_qs},
             u"Meeting notes ready"_qs,
             u"Meeting notes ready"_qs,
             u"Meeting notes ready"_qs},
            {u"otp"_qs, {u"--text"_qs, u"482913"_qs}, u"482913"_qs, u"482913"_qs, u"482 913"_qs},
        };
        for (const Kind& kind : kinds) {
            const bool image = kind.payload.first() == u"--file";
            // Found by DNS-SD, as the phone finds it.
            const PhoneToolRun sent =
                scenario.phone(QStringList{u"send"_qs, kind.name} + kind.payload);
            QVERIFY2(sent.exitCode == 0, qPrintable(kind.name + u": "_qs + sent.describe()));

            const QRect place =
                expectedCardRect(image ? cardHeightWithFile : cardHeightWithoutFile);
            const auto card = waitForCard(pid, place);
            const QImage screen(scenario.step(kind.name + u"-card"_qs));
            QVERIFY2(card, qPrintable(kind.name + u": "_qs + describeCards(pid)));
            QVERIFY2(headerIsRail(screen, place), qPrintable(kind.name));
            QVERIFY2(waitForNode(pid, role::notification, kind.headline),
                     qPrintable(kind.name + u": "_qs + describeTree(pid)));

            if (image) {
                const XclipOutput png = readWithXclip(u"image/png"_qs);
                QVERIFY2(png.ok, qPrintable(png.failure));
                QVERIFY2(sameImage(png.bytes, kind.content), qPrintable(kind.name));
            } else {
                const XclipOutput text = readWithXclip(u"UTF8_STRING"_qs);
                QVERIFY2(text.ok, qPrintable(text.failure));
                QCOMPARE(QString::fromUtf8(text.bytes), kind.content);
            }

            clickAt(cardCloseButton(place));
            QVERIFY(waitFor([&] { return cardsOf(pid).isEmpty(); }, windowWaitMs));

            const auto popover = openPopover(pid);
            QVERIFY2(popover, qPrintable(kind.name));
            AccessibleNode row;
            const auto tree = waitForFirstRow(pid, kind.title, u"LOCAL"_qs, row);
            const QImage history(scenario.step(kind.name + u"-history"_qs));
            QVERIFY2(tree, qPrintable(kind.name + u": "_qs + describeTree(pid)));
            const auto badge = badgeIn(row, u"LOCAL"_qs);
            QVERIFY2(badge, qPrintable(kind.name + u": "_qs + row.describe()));
            QVERIFY2(badgeHasColour(history, *badge, localEmerald), qPrintable(kind.name));
            QVERIFY(closePopover(pid));
        }
    }

    // The card of a screenshot with text: "Copy Text" puts the recognised text on the
    // clipboard in place of the image.
    void copyTextFromScreenshot()
    {
        EndToEndScenario scenario(u"copyTextFromScreenshot"_qs);
        QVERIFY2(scenario.startPaired(true), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        QVERIFY(closePopover(pid));

        const QString words = u"INVOICE 4721"_qs;
        const QString imageFile = scenario.file(u"invoice.png"_qs);
        QVERIFY(writeImage(imageFile, words));
        const PhoneToolRun sent =
            scenario.phone(QStringList{u"send"_qs, u"screenshot"_qs, u"--file"_qs, imageFile} +
                           localRoute(scenario.port()));
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));

        const QRect place = expectedCardRect(cardHeightWithFile);
        const auto card = waitForCard(pid, place);
        scenario.step(u"card"_qs);
        QVERIFY2(card, qPrintable(describeCards(pid)));
        QVERIFY(waitFor([&] { return offeredTargets().contains(u"image/png"_qs); }, windowWaitMs));

        const QString pressed = press(pid, role::button, u"Copy Text"_qs);
        QVERIFY2(pressed.isEmpty(), qPrintable(pressed));
        scenario.step(u"copy-text-pressed"_qs);
        QString clipboard;
        QVERIFY2(waitFor(
                     [&] {
                         clipboard =
                             QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes).trimmed();
                         return clipboard == words;
                     },
                     readWaitMs),
                 qPrintable(clipboard));
        // The button reports it.
        QVERIFY2(waitForNode(pid, role::button, u"Text Copied"_qs), qPrintable(describeTree(pid)));
        scenario.step(u"text-copied"_qs);
        QVERIFY(!offeredTargets().contains(u"image/png"_qs));
    }

    // Through the relay only: the item arrives marked RELAY and the status says so.
    void relay()
    {
        EndToEndScenario scenario(u"relay"_qs);
        // Without the phone's name the pill shows the status.
        QVERIFY2(scenario.startPaired(false), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        QVERIFY(closePopover(pid));

        const QString text = u"Parcel arrives Tuesday"_qs;
        const PhoneToolRun sent =
            scenario.phone({u"send"_qs, u"text"_qs, u"--text"_qs, text, u"--relay"_qs});
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        QVERIFY2(sent.err.contains("into the relay inbox"), qPrintable(sent.describe()));

        const QRect place = expectedCardRect(cardHeightWithoutFile);
        const auto card = waitForCard(pid, place);
        const QImage screen(scenario.step(u"card"_qs));
        QVERIFY2(card, qPrintable(describeCards(pid)));
        QVERIFY(headerIsRail(screen, place));
        QVERIFY2(countNear(screen, QRect(place.topLeft(), QSize(place.width(), cardHeaderHeight)),
                           relayBadgeText, 6) >= 8,
                 "no RELAY badge colour in the card's header");
        QVERIFY2(waitForNode(pid, role::label, u"RELAY"_qs), qPrintable(describeTree(pid)));
        QCOMPARE(QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes), text);
        clickAt(cardCloseButton(place));
        QVERIFY(waitFor([&] { return cardsOf(pid).isEmpty(); }, windowWaitMs));

        QVERIFY(openPopover(pid));
        AccessibleNode row;
        const auto tree = waitForTree(
            pid,
            [&](const AccessibleNode& read) {
                const auto rows = historyRows(read);
                if (rows.isEmpty() || !rows.first()->name.contains(text) ||
                    statusText(read) != u"Cloud Relay")
                    return false;
                row = *rows.first();
                return true;
            },
            treeWaitMs);
        const QImage history(scenario.step(u"history"_qs));
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        const auto badge = badgeIn(row, u"RELAY"_qs);
        QVERIFY2(badge, qPrintable(row.describe()));
        QVERIFY(badgeHasColour(history, *badge, relayAmber));
    }

    // The send button: the desktop's clipboard reaches the phone's inbox, and the button
    // says so.
    void sendClipboard()
    {
        EndToEndScenario scenario(u"sendClipboard"_qs);
        QVERIFY2(scenario.startPaired(true), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();

        const QByteArray text = "Call me back at five";
        OutsideClipboardOwner owner(text);
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));

        AccessibilityEvents events(pid);
        QVERIFY2(events.waitUntilListening(treeWaitMs), "no accessibility event listener");
        const auto tree = waitForNode(pid, role::button, u"Send Clipboard to Phone"_qs);
        scenario.step(u"popover"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        // Pressed where it shows, as a pointer user does.
        const AccessibleNode* button = tree->find(role::button, u"Send Clipboard to Phone"_qs);
        QVERIFY2(button->rect, qPrintable(button->describe()));
        clickAt(button->rect->center());

        // The feedback shows for 2.5 seconds as the button's name.
        const auto confirmed = events.waitFor(
            [](const AccessibilityEvents::Event& event) {
                return event.role == role::button && event.name == u"Sent to Android ✓";
            },
            treeWaitMs);
        scenario.step(u"sent"_qs);
        QVERIFY2(confirmed, qPrintable(events.describe()));

        const PhoneToolRun inbox = scenario.phone({u"inbox"_qs});
        QVERIFY2(inbox.exitCode == 0, qPrintable(inbox.describe()));
        QVERIFY2(inbox.out.contains("text\t" + text), qPrintable(inbox.describe()));
    }

    // "Rotate Pairing Key": envelopes of the old pairing are ignored; the phone pairs again
    // from the new code and is heard again.
    void rotatePairingKey()
    {
        EndToEndScenario scenario(u"rotatePairingKey"_qs);
        // A fixed port, so that the old pairing's envelope reaches the new receiver.
        QVERIFY2(scenario.startPaired(true,
                                      {{u"network/listeningPort"_qs, QString::number(freePort())}}),
                 qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        const QString oldPairId = scenario.home().pairing()->pairId;

        QString pressed = press(pid, role::button, u"Pair Phone"_qs);
        QVERIFY2(pressed.isEmpty(), qPrintable(pressed));
        pressed = press(pid, role::button, u"Rotate Pairing Key"_qs);
        scenario.step(u"pairing-page"_qs);
        QVERIFY2(pressed.isEmpty(), qPrintable(pressed));
        QVERIFY(waitFor(
            [&] {
                const auto now = scenario.home().pairing();
                return now && now->pairId != oldPairId;
            },
            windowWaitMs));
        const QString newPairId = scenario.home().pairing()->pairId;
        scenario.step(u"rotated"_qs);

        // The phone still holds the old pairing; the receiver takes the envelope but it
        // does not open with the new key.
        const QString stale = u"stale secret"_qs;
        const PhoneToolRun old = scenario.phone(
            QStringList{u"send"_qs, u"text"_qs, u"--text"_qs, stale} + localRoute(scenario.port()));
        QVERIFY2(old.exitCode == 0, qPrintable(old.describe()));

        // Pairs again from the new code that the page shows.
        const PhoneToolRun again = pairFromQrOnScreen(scenario, newPairId);
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        scenario.step(u"new-qr"_qs, scenario.file(u"qr.png"_qs));

        const QString fresh = u"fresh hello"_qs;
        const PhoneToolRun sent = scenario.phone({u"send"_qs, u"text"_qs, u"--text"_qs, fresh});
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        const QRect place = expectedCardRect(cardHeightWithoutFile);
        const auto card = waitForCard(pid, place);
        scenario.step(u"fresh-card"_qs);
        QVERIFY2(card, qPrintable(describeCards(pid)));
        // Handled in order of arrival: had the stale envelope opened, it would be on the
        // clipboard before this one and in the history below it.
        QCOMPARE(QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes), fresh);

        // Back from the pairing page to the history.
        QVERIFY(popoverOf(pid));
        pressed = press(pid, role::button, u"Done"_qs);
        QVERIFY2(pressed.isEmpty(), qPrintable(pressed));
        AccessibleNode row;
        const auto tree = waitForFirstRow(pid, fresh, u"LOCAL"_qs, row);
        scenario.step(u"history"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        const auto rows = historyRows(*tree);
        QVERIFY2(std::none_of(rows.begin(), rows.end(),
                              [](const AccessibleNode* r) { return r->name.contains(u"stale"); }),
                 qPrintable(tree->describe()));
    }

    // Quit in the popover ends the program with status 0, and its advertisement goes.
    void quitFromPopover()
    {
        EndToEndScenario scenario(u"quitFromPopover"_qs);
        QVERIFY2(scenario.start(), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        const QString pairHash = pairHashOf(*scenario.home().pairing());
        const auto advertised = [&] {
            const auto services = browseVellumtideServices();
            if (!services)
                return std::optional<bool>();
            return std::optional(
                std::any_of(services->begin(), services->end(), [&](const Advertisement& ad) {
                    return ad.txt.value(u"pairHash"_qs) == pairHash && ad.port == scenario.port();
                }));
        };
        QVERIFY(waitFor([&] { return advertised() == std::optional(true); }, readWaitMs));

        const auto tree = waitForNode(pid, role::button, u"Quit"_qs);
        scenario.step(u"popover"_qs);
        QVERIFY2(tree, qPrintable(describeTree(pid)));
        const AccessibleNode* quit = tree->find(role::button, u"Quit"_qs);
        QVERIFY2(quit->rect, qPrintable(quit->describe()));
        clickAt(quit->rect->center());
        QVERIFY2(scenario.program().finishedWithZero(std::chrono::seconds(60)),
                 qPrintable(scenario.program().output()));
        scenario.step(u"quit"_qs);
        QVERIFY(waitFor([&] { return advertised() == std::optional(false); }, readWaitMs));
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
