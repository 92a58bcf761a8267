// The whole program as a user meets it: the built program on a display with a window manager
// and a tray, avahi-daemon and the relay emulator, driven only from outside through the
// phone simulator, xdotool, xclip and screenshots. Each scenario is its own CTest test
// (tst_e2e_<scenario>) on its own display.
#include "EndToEndScenario.h"
#include "ScreenChecks.h"
#include "app/shell/ShellTestKit.h"
#include "support/AvahiBrowse.h"
#include "support/DesktopProbe.h"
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

// Text recognition of a whole popover takes seconds on a loaded machine.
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

// The lines of the popover once `ready` holds for them.
template <typename Ready>
QList<RecognisedLine> readPopoverUntil(const XWindow& popover, Ready ready)
{
    QList<RecognisedLine> lines;
    (void)QTest::qWaitFor([&] { return ready(lines = recognisedLines(popover)); }, readWaitMs);
    return lines;
}

QString joined(const QList<RecognisedLine>& lines)
{
    QStringList texts;
    for (const RecognisedLine& line : lines)
        texts << line.text;
    return texts.join(u" | "_qs);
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
    }

    // First start: the popover opens by itself, waiting to pair; "Pair Phone" shows the QR
    // code, which the simulator reads from a screenshot, and then it finds the desktop.
    void firstStart()
    {
        EndToEndScenario scenario(u"firstStart"_qs);
        QVERIFY2(scenario.start(), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();

        std::optional<XWindow> popover;
        QVERIFY(waitFor([&] { return (popover = popoverOf(pid)).has_value(); }, windowWaitMs));
        scenario.step(u"popover-opened"_qs);
        const auto lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Waiting to Pair"_qs) && findPhrase(read, u"Pair Phone"_qs);
        });
        scenario.step(u"waiting-to-pair"_qs);
        const auto pairButton = findPhrase(lines, u"Pair Phone"_qs);
        QVERIFY2(findPhrase(lines, u"Waiting to Pair"_qs) && pairButton, qPrintable(joined(lines)));

        clickAt(*pairButton);
        const auto desktopPairing = scenario.home().pairing();
        QVERIFY(desktopPairing);
        // The page draws its code after the click; until then the screenshot holds none.
        const PhoneToolRun paired = pairFromQrOnScreen(scenario, desktopPairing->pairId);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        scenario.step(u"qr-shown"_qs, scenario.file(u"qr.png"_qs));

        // The simulator announced itself: the pill names it.
        const auto named = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"E2E Phone"_qs).has_value();
        });
        scenario.step(u"phone-named"_qs);
        QVERIFY2(findPhrase(named, u"E2E Phone"_qs), qPrintable(joined(named)));

        const PhoneToolRun found = scenario.phone({u"discover"_qs});
        scenario.step(u"discovered"_qs);
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        const QStringList fields = QString::fromUtf8(found.out).trimmed().split(u' ');
        QVERIFY2(fields.size() >= 3 && fields[1] == QString::number(scenario.port()),
                 qPrintable(found.describe()));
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
            QString title;   // what the history row's title shows, or a part of it
            QString content; // the clipboard's text, or the image file sent
        };
        const QList<Kind> kinds{
            {u"screenshot"_qs, {u"--file"_qs, screenshotFile}, u"receipt.png"_qs, screenshotFile},
            {u"photo"_qs, {u"--file"_qs, photoFile}, u"holiday.jpg"_qs, photoFile},
            {u"link"_qs,
             {u"--text"_qs, u"https://example.org/handoff"_qs},
             u"example.org/handoff"_qs,
             u"https://example.org/handoff"_qs},
            {u"text"_qs,
             {u"--text"_qs, u"Meeting notes ready"_qs},
             u"Meeting notes ready"_qs,
             u"Meeting notes ready"_qs},
            {u"otp"_qs, {u"--text"_qs, u"482913"_qs}, u"482913"_qs, u"482913"_qs},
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
            std::optional<HistoryRowReading> row;
            readPopoverUntil(*popover, [&](const QList<RecognisedLine>& read) {
                row = firstHistoryRow(read, u"LOCAL"_qs);
                return row && row->badge && row->text.contains(kind.title);
            });
            const QImage history(scenario.step(kind.name + u"-history"_qs));
            QVERIFY2(row && row->text.contains(kind.title) && row->badge,
                     qPrintable(kind.name + u": "_qs + (row ? row->text : u"no row"_qs)));
            QVERIFY2(badgeHasColour(history, *row->badge, localEmerald), qPrintable(kind.name));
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
        const QImage screen(scenario.step(u"card"_qs));
        QVERIFY2(card, qPrintable(describeCards(pid)));
        QVERIFY(waitFor([&] { return offeredTargets().contains(u"image/png"_qs); }, windowWaitMs));

        // The button is the only teal below the header (whose channel dots are teal too).
        const QRect content = place.adjusted(0, cardHeaderHeight, 0, 0);
        const auto button = boundsOf(screen, content, studioTeal, 6);
        QVERIFY2(button && button->width() > 40 && button->height() > 12,
                 "no teal button in the card");
        clickAt(button->center());
        scenario.step(u"copy-text-clicked"_qs);
        QString clipboard;
        QVERIFY2(waitFor(
                     [&] {
                         clipboard =
                             QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes).trimmed();
                         return clipboard == words;
                     },
                     readWaitMs),
                 qPrintable(clipboard));
        // The button reports it; its label is read alone (an icon precedes it).
        const QString frame = scenario.file(u"frame.png"_qs);
        QString label;
        QVERIFY2(waitFor(
                     [&] {
                         return saveScreenshot(frame) &&
                                (label = recognisedLine(frame, *button)).endsWith(u"Text Copied");
                     },
                     readWaitMs),
                 qPrintable(label));
        scenario.step(u"text-copied"_qs, frame);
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
        QCOMPARE(QString::fromUtf8(readWithXclip(u"UTF8_STRING"_qs).bytes), text);
        clickAt(cardCloseButton(place));
        QVERIFY(waitFor([&] { return cardsOf(pid).isEmpty(); }, windowWaitMs));

        const auto popover = openPopover(pid);
        QVERIFY(popover);
        std::optional<HistoryRowReading> row;
        const auto lines = readPopoverUntil(*popover, [&](const QList<RecognisedLine>& read) {
            row = firstHistoryRow(read, u"RELAY"_qs);
            return row && row->badge && row->text.contains(text) &&
                   findPhrase(read, u"Cloud Relay"_qs);
        });
        const QImage history(scenario.step(u"history"_qs));
        QVERIFY2(row && row->badge && row->text.contains(text), qPrintable(joined(lines)));
        QVERIFY2(findPhrase(lines, u"Cloud Relay"_qs), qPrintable(joined(lines)));
        QVERIFY(badgeHasColour(history, *row->badge, relayAmber));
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

        std::optional<XWindow> popover;
        QVERIFY(waitFor([&] { return (popover = popoverOf(pid)).has_value(); }, windowWaitMs));
        const auto lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Send Clipboard to Phone"_qs).has_value();
        });
        scenario.step(u"popover"_qs);
        const auto label = findPhrase(lines, u"Send Clipboard to Phone"_qs);
        QVERIFY2(label, qPrintable(joined(lines)));
        // The button's band across the popover, 40 high.
        const QRect band(popover->geometry.left(), label->y() - 20, popover->geometry.width(), 40);
        const QString frameFile = scenario.file(u"frame.png"_qs);
        QVERIFY(saveScreenshot(frameFile));
        const QImage before = QImage(frameFile).copy(band);

        // The feedback shows for 2.5 seconds: frames are taken until one reads it.
        clickAt(*label);
        bool confirmed = false;
        QString seen;
        (void)QTest::qWaitFor(
            [&] {
                if (!saveScreenshot(frameFile) || QImage(frameFile).copy(band) == before)
                    return false;
                const auto read = recognisedLines(frameFile, band);
                seen = joined(read);
                confirmed = findPhrase(read, u"Sent to Android"_qs).has_value();
                if (confirmed)
                    scenario.step(u"sent-to-android"_qs, frameFile);
                return confirmed;
            },
            readWaitMs);
        QVERIFY2(confirmed, qPrintable(u"last read: "_qs + seen));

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

        std::optional<XWindow> popover;
        QVERIFY(waitFor([&] { return (popover = popoverOf(pid)).has_value(); }, windowWaitMs));
        auto lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Pair Phone"_qs).has_value();
        });
        const auto pairButton = findPhrase(lines, u"Pair Phone"_qs);
        QVERIFY2(pairButton, qPrintable(joined(lines)));
        clickAt(*pairButton);
        lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Rotate Pairing Key"_qs).has_value();
        });
        scenario.step(u"pairing-page"_qs);
        const auto rotate = findPhrase(lines, u"Rotate Pairing Key"_qs);
        QVERIFY2(rotate, qPrintable(joined(lines)));
        clickAt(*rotate);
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
        popover = popoverOf(pid);
        QVERIFY(popover);
        lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Done"_qs).has_value();
        });
        const auto done = findPhrase(lines, u"Done"_qs);
        QVERIFY2(done, qPrintable(joined(lines)));
        clickAt(*done);
        std::optional<HistoryRowReading> row;
        lines = readPopoverUntil(*popover, [&](const QList<RecognisedLine>& read) {
            row = firstHistoryRow(read, u"LOCAL"_qs);
            return row && row->text.contains(fresh);
        });
        scenario.step(u"history"_qs);
        QVERIFY2(row && row->text.contains(fresh), qPrintable(joined(lines)));
        QVERIFY2(!joined(lines).contains(u"stale"_qs), qPrintable(joined(lines)));
    }

    // Quit in the popover ends the program with status 0, and its advertisement goes.
    void quitFromPopover()
    {
        EndToEndScenario scenario(u"quitFromPopover"_qs);
        QVERIFY2(scenario.start(), qPrintable(scenario.errorString()));
        const qint64 pid = scenario.program().pid();
        const QString pairHash = scenario.home().pairing()->pairHash();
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

        std::optional<XWindow> popover;
        QVERIFY(waitFor([&] { return (popover = popoverOf(pid)).has_value(); }, windowWaitMs));
        const auto lines = readPopoverUntil(*popover, [](const QList<RecognisedLine>& read) {
            return findPhrase(read, u"Quit"_qs).has_value();
        });
        scenario.step(u"popover"_qs);
        const auto quit = findPhrase(lines, u"Quit"_qs);
        QVERIFY2(quit, qPrintable(joined(lines)));
        clickAt(*quit);
        QVERIFY2(scenario.program().finishedWithZero(std::chrono::seconds(60)),
                 qPrintable(scenario.program().output()));
        scenario.step(u"quit"_qs);
        QVERIFY(waitFor([&] { return advertised() == std::optional(false); }, readWaitMs));
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
