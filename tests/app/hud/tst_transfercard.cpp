// The receiving card of a large handoff, driven directly: what it shows and draws, which
// card the corner window carries as transfers start, advance, fail and finish beside
// arrivals, and how long a failure stays.

#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"
#include "hud/TransferCardView.h"
#include "hud/TransferProgressBar.h"
#include "support/ColourMatch.h"
#include "views/Badge.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QTest>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

// Decimal, not 1024 × 1024: the card counts in powers of 1000, so 40 * megabyte reads back as
// "40.0 MB" and 1048576 bytes as "1.0 MB".
constexpr qint64 megabyte = 1000 * 1000;

// The sealed envelope's size for a payload of `bytes`: base64 makes four of every three.
constexpr qint64 sealed(qint64 bytes)
{
    // Rounds up: sealed(1) is (4 + 2) / 3 = 2, and sealed(40 * megabyte) is 53333334. That is
    // exactly twice sealed(20 * megabyte) = 26666667, which is why the bar below compares equal to
    // 0.5.
    return (bytes * 4 + 2) / 3;
}

// A text handoff with a fixed id and text, passed to show() wherever a test needs an arrival card.
HandoffItem textItem()
{
    HandoffItem item;
    item.id = u"5d1c0f1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f"_qs;
    item.kind = HandoffKind::text;
    item.text = u"Meet at the north gate"_qs;
    return item;
}

// What the corner window shows, as one word: "hidden", "arrival", "failed" or
// "receiving N" with the transfer it follows.
QString shown(const CornerHUDController& controller)
{
    // A panel not yet created also counts as hidden. card() is tested before transferCard(), so an
    // arrival card wins over a transfer card. A visible panel holding neither card reads as
    // "empty".
    if (!controller.panel() || !controller.panel()->isVisible()) {
        return u"hidden"_qs;
    }
    if (controller.card()) {
        return u"arrival"_qs;
    }
    const TransferCardView* card = controller.transferCard();
    if (!card) {
        return u"empty"_qs;
    }
    if (card->isFailed()) {
        return u"failed"_qs;
    }
    // With no followed transfer, the id reads as 0.
    return u"receiving %1"_qs.arg(controller.shownTransfer().value_or(0));
}

// Returns a "<missing name>" text instead of dereferencing null, so a QCOMPARE on an absent label
// prints which label was absent.
QString textOf(const QWidget* card, const char* name)
{
    const auto* label = card->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : u"<missing %1>"_qs.arg(QString::fromLatin1(name));
}

} // namespace

class TestTransferCard final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QVERIFY2 makes every test fail, rather than skip, when the platform plugin is not xcb.
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs, "these tests need X11 (xcb)");
        // Sizes are written the same way whatever the machine's language.
        QLocale::setDefault(QLocale::c());
        // (5, 5) is the spot the hover test also treats as away from the panel, so no test begins
        // with the panel under the pointer.
        QCursor::setPos(5, 5);
    }

    void showsSizeAndBarButNoContent()
    {
        CornerHUDController controller;
        // The announced size is the envelope's size, yet the card reads it as its payload:
        // sealed(40 MB) shows as "40.0 MB".
        controller.transferStarted(7, sealed(40 * megabyte), TransportChannel::localWifi);
        TransferCardView* card = controller.transferCard();
        QVERIFY(card);
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        QCOMPARE(controller.panel()->size(), QSize(344, 108));
        QCOMPARE(textOf(card, "transferHeadline"), u"Receiving…"_qs);
        QCOMPARE(textOf(card, "transferSize"), u"0 bytes of 40.0 MB"_qs);
        auto* badge = card->findChild<Badge*>(u"hudChannelBadge"_qs);
        QVERIFY(badge);
        QCOMPARE(badge->text(), u"LOCAL"_qs);
        // Nothing an unopened envelope could claim: no headline of a kind, no actions.
        QVERIFY(!card->findChild<QWidget*>(u"hudHeadline"_qs));
        QVERIFY(!card->findChild<PlainButton*>(u"hudCopyTextButton"_qs));
        QVERIFY(!card->findChild<PlainButton*>(u"hudOpenLinkButton"_qs));

        auto* bar = card->findChild<TransferProgressBar*>(u"transferProgressBar"_qs);
        QVERIFY(bar);
        // Grabs the card as drawn now and reads two pixels on the bar's middle row, at a quarter
        // and three quarters of its width. The bar's origin is mapped into card coordinates
        // because the grab is of the whole card.
        const auto sampleBar = [&] {
            const QImage shot = card->grab().toImage();
            const QPoint origin = bar->mapTo(card, QPoint(0, 0));
            const int y = origin.y() + bar->height() / 2;
            const auto at = [&](qreal fraction) {
                return shot.pixel(origin.x() + int(fraction * bar->width()), y);
            };
            return std::pair{at(0.25), at(0.75)};
        };
        auto [quarter, threeQuarters] = sampleBar();
        // At 0 bytes nothing is filled, so even the quarter point is not teal. "Not teal" is
        // tested with a wider tolerance (40) than "teal" (12), so a colour close to teal cannot
        // pass as unfilled.
        QVERIFY(!test::coloursNear(quarter, StudioTheme::studioTeal(), 40));

        // Half the envelope reads as 20.0 MB with the bar at 0.5: teal at the quarter point, not
        // yet at three quarters.
        controller.transferProgressed(7, sealed(20 * megabyte));
        QCOMPARE(textOf(card, "transferSize"), u"20.0 MB of 40.0 MB"_qs);
        QCOMPARE(bar->fraction(), 0.5);
        std::tie(quarter, threeQuarters) = sampleBar();
        QVERIFY(test::coloursNear(quarter, StudioTheme::studioTeal(), 12));
        QVERIFY(!test::coloursNear(threeQuarters, StudioTheme::studioTeal(), 40));

        // 39 of 40 MB is 0.975, past the three-quarter sample, so that point turns teal too.
        controller.transferProgressed(7, sealed(39 * megabyte));
        std::tie(quarter, threeQuarters) = sampleBar();
        QVERIFY(test::coloursNear(threeQuarters, StudioTheme::studioTeal(), 12));

        // A failure keeps the bar where it broke, in the muted colour.
        controller.transferFailed(7, 60);
        // The same card object stays in the panel. Only its headline and bar colour change, and
        // the size text keeps the last progress.
        QCOMPARE(controller.transferCard(), card);
        QCOMPARE(textOf(card, "transferHeadline"), u"Transfer failed"_qs);
        QCOMPARE(textOf(card, "transferSize"), u"39.0 MB of 40.0 MB"_qs);
        std::tie(quarter, threeQuarters) = sampleBar();
        QVERIFY(test::coloursNear(threeQuarters, StudioTheme::slateMuted(), 12));
        controller.hide();
    }

    void sizesInHumanUnits_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("text");
        // Each row gives envelope bytes received, envelope bytes announced, and the text. The text
        // counts three quarters of each, in powers of 1000 with one decimal above bytes. For
        // example, 26800000 and 53600000 show as 20.1 and 40.2 MB, and sealed(1048576) = 1398102
        // shows as 1.0 MB.
        QTest::newRow("smallest tracked")
            << qint64(0) << sealed(1048576) << u"0 bytes of 1.0 MB"_qs;
        QTest::newRow("kilobytes") << sealed(512000) << sealed(1048576) << u"512.0 kB of 1.0 MB"_qs;
        QTest::newRow("gigabyte") << sealed(250 * megabyte) << sealed(1200 * megabyte)
                                  << u"250.0 MB of 1.2 GB"_qs;
        // More received than announced is held at the announced size: 50 MB of 40 MB reads "40.0
        // MB of 40.0 MB".
        QTest::newRow("more than announced is shown as all")
            << sealed(50 * megabyte) << sealed(40 * megabyte) << u"40.0 MB of 40.0 MB"_qs;
        // The envelope of a 40.2 MB photo, counted as it comes over the network.
        QTest::newRow("envelope counted as its payload")
            << qint64(26800 * 1000) << qint64(53600 * 1000) << u"20.1 MB of 40.2 MB"_qs;
        // 3 and 7 envelope bytes are 2.25 and 5.25 payload bytes, shown as 2 and 5 bytes.
        QTest::newRow("envelope's odd last bytes")
            << qint64(3) << qint64(7) << u"2 bytes of 5 bytes"_qs;
    }

    void sizesInHumanUnits()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, expected);
        QFETCH(QString, text);
        // The card is built on its own, without a controller, so only its size text is exercised.
        // Both sizes are envelope bytes, as the rows give them.
        TransferCardView card(expected, TransportChannel::localWifi, {}, {});
        card.setReceivedBytes(received);
        QCOMPARE(card.sizeText(), text);
    }

    // Each step is an event and the window's content after it.
    void oneCardAtATime_data()
    {
        // Each step reads "event [id] => word", where the word is what shown() must return right
        // after the event.
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("lands as its arrival card")
            << QStringList{u"start 1 => receiving 1"_qs, u"progress 1 => receiving 1"_qs,
                           u"arrive => arrival"_qs, u"finish 1 => arrival"_qs};
        QTest::newRow("dropped envelope leaves nothing")
            << QStringList{u"start 1 => receiving 1"_qs, u"progress 1 => receiving 1"_qs,
                           u"finish 1 => hidden"_qs, u"progress 1 => hidden"_qs};
        QTest::newRow("breaks") << QStringList{u"start 1 => receiving 1"_qs, u"fail 1 => failed"_qs,
                                               u"progress 1 => failed"_qs};
        // While the arrival holds the panel, progress of transfer 1 changes nothing visible. Once
        // the arrival is hidden, the next progress brings transfer 1's card back.
        QTest::newRow("a small arrival takes the card, the transfer comes back after it")
            << QStringList{u"start 1 => receiving 1"_qs,    u"arrive => arrival"_qs,
                           u"progress 1 => arrival"_qs,     u"hide => hidden"_qs,
                           u"progress 1 => receiving 1"_qs, u"arrive => arrival"_qs,
                           u"finish 1 => arrival"_qs};
        // Only the first transfer is shown. Transfer 2 appears only after 1 has finished and 2
        // reports progress again.
        QTest::newRow("a second transfer waits for the first")
            << QStringList{u"start 1 => receiving 1"_qs, u"start 2 => receiving 1"_qs,
                           u"progress 2 => receiving 1"_qs, u"finish 1 => hidden"_qs,
                           u"progress 2 => receiving 2"_qs};
        QTest::newRow("a failure does not cover another transfer's card or an arrival")
            << QStringList{u"start 1 => receiving 1"_qs, u"start 2 => receiving 1"_qs,
                           u"fail 2 => receiving 1"_qs,  u"arrive => arrival"_qs,
                           u"start 3 => arrival"_qs,     u"fail 3 => arrival"_qs,
                           u"finish 1 => arrival"_qs};
        QTest::newRow("a failure shows when the window is free") << QStringList{
            u"start 1 => receiving 1"_qs, u"start 2 => receiving 1"_qs, u"arrive => arrival"_qs,
            u"hide => hidden"_qs,         u"fail 2 => failed"_qs,       u"progress 1 => failed"_qs};
        // Closing a receiving card hides the transfers running then (1 and 2) for the rest of
        // their life, even their failure. Transfer 3, started afterwards, still shows, and so does
        // a later arrival.
        QTest::newRow("closing keeps the running transfers away, not new ones") << QStringList{
            u"start 1 => receiving 1"_qs, u"start 2 => receiving 1"_qs,  u"close => hidden"_qs,
            u"progress 1 => hidden"_qs,   u"progress 2 => hidden"_qs,    u"fail 1 => hidden"_qs,
            u"start 3 => receiving 3"_qs, u"finish 2 => receiving 3"_qs, u"arrive => arrival"_qs};
        QTest::newRow("closing an arrival card does not mute transfers")
            << QStringList{u"start 1 => receiving 1"_qs, u"arrive => arrival"_qs,
                           u"close => hidden"_qs, u"progress 1 => receiving 1"_qs};
        // Events for an id never started leave the window as it was, whether hidden or showing an
        // arrival.
        QTest::newRow("unknown transfers change nothing") << QStringList{
            u"progress 9 => hidden"_qs, u"fail 9 => hidden"_qs, u"finish 9 => hidden"_qs,
            u"arrive => arrival"_qs, u"progress 9 => arrival"_qs};
    }

    void oneCardAtATime()
    {
        QFETCH(QStringList, steps);
        CornerHUDController controller;
        for (const QString& step : std::as_const(steps)) {
            const QStringList parts = step.split(u" => "_qs);
            QCOMPARE(parts.size(), 2);
            const QStringList event = parts[0].split(u' ');
            const QString& what = event[0];
            // Steps without an id (arrive, hide, close) get 0, which no row starts. Start and
            // progress use fixed sizes, 10 and 5 MB, because the rows check only which card shows.
            // Fail and arrive last 60 s, so no card expires during a row.
            const TransferId id = event.size() > 1 ? event[1].toULongLong() : 0;
            if (what == u"start"_qs) {
                controller.transferStarted(id, 10 * megabyte, TransportChannel::localWifi);
            } else if (what == u"progress"_qs) {
                controller.transferProgressed(id, 5 * megabyte);
            } else if (what == u"fail"_qs) {
                controller.transferFailed(id, 60);
            } else if (what == u"finish"_qs) {
                controller.transferFinished(id);
            } else if (what == u"arrive"_qs) {
                controller.show(textItem(), 60);
            } else if (what == u"hide"_qs) {
                controller.hide();
            } else if (what == u"close"_qs) {
                // Clicks the close button of whichever card shows, the arrival card first. A
                // "close" step with neither card present fails at QVERIFY(card).
                QWidget* card = controller.card() ? static_cast<QWidget*>(controller.card())
                                                  : controller.transferCard();
                QVERIFY(card);
                auto* close = card->findChild<PlainButton*>(u"hudCloseButton"_qs);
                QVERIFY(close);
                QTest::mouseClick(close, Qt::LeftButton);
            } else {
                QFAIL(qPrintable(u"unknown step "_qs + step));
            }
            // The message names the step and the actual word, so a failing row shows where it went
            // wrong.
            QVERIFY2(shown(controller) == parts[1],
                     qPrintable(u"after \"%1\": %2"_qs.arg(parts[0], shown(controller))));
            // A receiving card is never timed; the others always are.
            const QString now = shown(controller);
            if (now.startsWith(u"receiving"_qs)) {
                QVERIFY(!controller.isDismissScheduled());
            } else if (now != u"hidden"_qs) {
                QVERIFY(controller.isDismissScheduled());
            }
            // Replaced cards go, none is stacked.
            if (controller.panel()) {
                // QTRY retries until exactly one HUDCard is under the panel, so a replaced card
                // that goes away only once events run still counts as gone. This is checked
                // whenever the panel exists, hidden or not.
                QTRY_COMPARE(controller.panel()->findChildren<HUDCard*>().size(), 1);
            }
        }
    }

    void failureStaysItsDuration()
    {
        constexpr qint64 duration = 800;
        // The constructor's value is what the next test names hoverDelay. The pointer stays at (5,
        // 5), so only the failure's own duration matters here.
        CornerHUDController controller(1500ms);
        controller.transferStarted(1, 10 * megabyte, TransportChannel::localWifi);
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        QElapsedTimer clock;
        clock.start();
        // The duration is passed in seconds: 0.001 × 800 = 0.8.
        controller.transferFailed(1, 0.001 * duration);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), 30000);
        // The panel must be gone within 30 s, but not sooner than the 800 ms counted from the
        // failure call.
        QVERIFY(clock.elapsed() >= duration);
    }

    void pointerOnTheReceivingCardCarriesOverToItsArrival()
    {
        constexpr auto hoverDelay = 1000ms;
        CornerHUDController controller(hoverDelay);
        controller.transferStarted(1, 10 * megabyte, TransportChannel::localWifi);
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        // (60, 10) in panel coordinates lies inside the 344 × 108 receiving panel.
        QCursor::setPos(controller.panel()->mapToGlobal(QPoint(60, 10)));
        QTRY_VERIFY(controller.isHovering());
        QCursor::setPos(5, 5);
        QTRY_VERIFY(!controller.isHovering());
        // Leaving a receiving card does not send it away.
        QVERIFY(!controller.isDismissScheduled());
        QCursor::setPos(controller.panel()->mapToGlobal(QPoint(60, 10)));
        QTRY_VERIFY(controller.isHovering());

        // Under the pointer it lands, with a duration far shorter than the wait below.
        controller.show(textItem(), 0.05);
        QTRY_VERIFY(controller.isHovering());
        QTest::qWait(500);
        QVERIFY(controller.panel()->isVisible());
        QElapsedTimer clock;
        clock.start();
        // The clock starts as the pointer leaves. The panel may go only once the 1000 ms hover
        // delay has passed since then.
        QCursor::setPos(5, 5);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), 30000);
        QVERIFY(clock.elapsed() >= hoverDelay.count());
    }
};

QTEST_MAIN(TestTransferCard)
#include "tst_transfercard.moc"
