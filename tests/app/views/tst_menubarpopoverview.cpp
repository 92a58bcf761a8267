/*
 * Drives MenuBarPopoverView against a real HandoffCoordinator whose relay is an emulator process,
 * on an X display. PopoverFixture builds the emulator, coordinator, CoordinatorState and view in
 * that order. Handoffs are sealed for the current pairing and either posted to the local receiver
 * or written to the relay inbox, and the fixture then waits until the coordinator has taken them
 * in. Each test then shows the view, finds children by object name, and checks texts, sampled
 * pixels, clipboard contents read through xclip, the timing of send feedback and the focus order.
 */
#include "coordination/HandoffCoordinator.h"
#include "crypto/PairingKey.h"
#include "state/CoordinatorState.h"
#include "support/LoopbackClient.h"
#include "support/PhoneEnvelope.h"
#include "support/RelayEmulatorProcess.h"
#include "support/ScopedPalette.h"
#include "support/XClip.h"
#include "views/ChannelTelemetryBar.h"
#include "views/EmptyHistoryCard.h"
#include "views/HistoryList.h"
#include "views/HistoryRow.h"
#include "views/MenuBarPopoverView.h"
#include "views/PlainButton.h"
#include "views/QRPairingView.h"
#include "views/StatusPill.h"
#include "views/StudioTheme.h"
#include "views/ThumbnailLoader.h"
#include "views/ThumbnailTile.h"
#include "views/ToggleSwitch.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vellumtide;
using namespace std::chrono_literals;
using test::Seal;

namespace {

// Encodes the image into memory through a QBuffer at quality 95.
QByteArray imageBytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// A solid image, whose colour stays easy to check after JPEG or PNG encoding.
QImage filled(QSize size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Compares each channel's absolute difference and ignores alpha. The default of 12 absorbs JPEG
// loss; rendered theme colours are checked with 2.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Grabs the whole widget on every call, so a point is read from what is drawn now, in the widget's
// own coordinates.
QColor sample(QWidget& widget, QPoint point)
{
    return widget.grab().toImage().pixelColor(point);
}

// Where the pairing's relay database is: the emulator, a loopback port nobody listens on
// (sign-up still reaches the emulator), or nowhere, the relay left off without a key.
enum class RelaySetup
{
    emulator,
    unreachable,
    off
};

// A loopback port that was free a moment ago and is closed now.
quint16 closedPort()
{
    // listen() with no port asks the system for any free one. The server closes as it goes out of
    // scope, so nothing is listening on the returned port, although another process could take it
    // later.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on loopback");
    return server.serverPort();
}

// A coordinator on temporary folders whose relay is a real emulator, and the popover over
// it. Handoffs reach the coordinator the way the phone sends them.
class PopoverFixture
{
public:
    // The emulator starts first with a keepalive of 1000, and both URLs point at it. Sign-up
    // always uses the emulator as its auth base. Only the database URL changes with the relay
    // setup. off passes an empty API key, and the 200 ms retry pause keeps relay retries short.
    explicit PopoverFixture(
        std::chrono::milliseconds feedback = MenuBarPopoverView::defaultFeedbackDuration,
        RelaySetup relay = RelaySetup::emulator)
    {
        if (!emulator.start({u"--keepalive-ms"_qs, u"1000"_qs}))
            qFatal("relay emulator: %s", qPrintable(emulator.errorString()));
        const QString database = relay == RelaySetup::unreachable
                                     ? u"http://127.0.0.1:%1"_qs.arg(closedPort())
                                     : emulator.baseUrl().toString();
        // Members are destroyed in reverse declaration order, so the view goes before the state
        // and the state before the coordinator that both refer to.
        coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(folder.filePath(u"data"_qs)), CacheManager(folder.filePath(u"cache"_qs)),
            database, relay == RelaySetup::off ? QString() : u"test-api-key"_qs,
            TransportSettings{.authBaseUrl = emulator.baseUrl().toString(),
                              .relayRetryPause = 200ms});
        state = std::make_unique<CoordinatorState>(*coordinator);
        view = std::make_unique<MenuBarPopoverView>(*state, feedback);
    }

    // Dereferences the coordinator's config without a check, so it is called only while a pairing
    // exists.
    const PairingConfig& config() const { return *coordinator->config(); }

    // Posts the envelope to the local receiver and waits until its item (if it makes one)
    // leads the history.
    [[nodiscard]] bool deliverLocal(const Seal& seal)
    {
        // Seals the payload for the pairing that is current now; after a key rotation, earlier
        // seals would not match.
        const WireEnvelope envelope = test::sealFor(config(), seal);
        // With no local listener the port falls back to 0, so the write or the response check
        // fails and this returns false.
        test::LoopbackClient client(coordinator->localListeningPort().value_or(0));
        // The reply must equal the accepted response exactly; any other status counts as a failed
        // delivery.
        if (!client.write(test::httpRequest(envelope.toJson())) ||
            client.readUntilClosed() != test::acceptedResponse())
            return false;
        return waitForDelivery(seal);
    }

    // Writes the envelope into the desktop's relay inbox and waits for it as above.
    [[nodiscard]] bool deliverByRelay(const Seal& seal)
    {
        // Waits until the desktop has opened its relay stream, so the inbox write is pushed to it.
        if (!QTest::qWaitFor([&] { return emulator.openStreams() > 0; }, 15000))
            return false;
        const WireEnvelope envelope = test::sealFor(config(), seal);
        // The inbox key is the envelope's id, under this pair's path on the desktop side.
        const auto reply =
            emulator.database("PUT", u"/pairs/%1/inbox/mac/%2"_qs.arg(config().pairId, envelope.id),
                              envelope.toJson());
        return reply.ok() && waitForDelivery(seal);
    }

    // A missing name stops the whole run through qFatal, so callers never receive null.
    template <typename T> T* find(const QString& name) const
    {
        auto* found = view->findChild<T*>(name);
        if (!found)
            qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return found;
    }

    QString buttonText(const QString& name) const { return find<PlainButton>(name)->text(); }

    // Copied in the history list's order, newest first, as the tests index it.
    QList<HistoryRow*> rows() const
    {
        const auto& rows = view->historyList().rows();
        return QList<HistoryRow*>(rows.begin(), rows.end());
    }

    QTemporaryDir folder;
    devkit::RelayEmulatorProcess emulator;
    std::unique_ptr<HandoffCoordinator> coordinator;
    std::unique_ptr<CoordinatorState> state;
    std::unique_ptr<MenuBarPopoverView> view;

private:
    // A ping makes no history item; it counts as delivered once its plaintext has become the
    // paired phone's name. Any other kind counts once its id leads the recent items. Both waits
    // give up after 15 s.
    bool waitForDelivery(const Seal& seal)
    {
        if (seal.kind == HandoffKind::ping) {
            return QTest::qWaitFor(
                [&] { return config().pairedPhoneName == QString::fromUtf8(seal.plaintext); },
                15000);
        }
        return QTest::qWaitFor(
            [&] {
                return !coordinator->recentItems().isEmpty() &&
                       coordinator->recentItems().first().id == seal.id;
            },
            15000);
    }
};

// One setup for each row of header_data.
enum class Setup
{
    unpairedEmpty,
    phoneNamedLocal,
    phoneNamedRelay,
    historyLocalNoName,
    historyRelayNoName,
};

} // namespace

class TestMenuBarPopoverView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Clipboard checks go through xclip and window waits go through the X display, so every test
    // needs the xcb platform.
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs,
                 "an X server is needed: run with DISPLAY and QT_QPA_PLATFORM=xcb");
    }

    // computerNameFallback expects the fixed "My Computer" text instead of the pairing's computer
    // name. The pill shows the pinged phone's name when there is one, otherwise the channel of the
    // history. The dot is amber for relay or no pairing and emerald for local. kind stays empty
    // when only a ping arrived.
    void header_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("computerNameFallback");
        QTest::addColumn<QString>("pillText");
        QTest::addColumn<QColor>("dot");
        QTest::addColumn<bool>("emptyCard");
        QTest::addColumn<TransportChannel>("channel");
        QTest::addColumn<std::optional<HandoffKind>>("kind");

        const QColor amber = StudioTheme::relayAmber();
        const QColor emerald = StudioTheme::localEmerald();
        QTest::newRow("no pairing, no history")
            << Setup::unpairedEmpty << true << u"Waiting to Pair"_qs << amber << true
            << TransportChannel::cloudRelay << std::optional<HandoffKind>();
        QTest::newRow("named phone on the local network")
            << Setup::phoneNamedLocal << false << u"Pixel Tide"_qs << emerald << true
            << TransportChannel::localWifi << std::optional<HandoffKind>();
        QTest::newRow("named phone through the relay")
            << Setup::phoneNamedRelay << false << u"Pixel Tide"_qs << amber << true
            << TransportChannel::cloudRelay << std::optional<HandoffKind>();
        QTest::newRow("history, no name, local")
            << Setup::historyLocalNoName << false << u"Local Wi-Fi"_qs << emerald << false
            << TransportChannel::localWifi << std::optional(HandoffKind::link);
        QTest::newRow("history, no name, relay")
            << Setup::historyRelayNoName << false << u"Cloud Relay"_qs << amber << false
            << TransportChannel::cloudRelay << std::optional(HandoffKind::otp);
    }

    void header()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, computerNameFallback);
        QFETCH(QString, pillText);
        QFETCH(QColor, dot);
        QFETCH(bool, emptyCard);
        QFETCH(TransportChannel, channel);
        QFETCH(std::optional<HandoffKind>, kind);

        PopoverFixture fixture;
        // Read before the switch, which may unpair, while the config still exists.
        const QString macName = fixture.config().macName;
        // The ping's plaintext becomes the phone name.
        const Seal ping{.kind = HandoffKind::ping, .plaintext = "Pixel Tide"};
        switch (setup) {
        case Setup::unpairedEmpty:
            fixture.coordinator->unpair();
            break;
        case Setup::phoneNamedLocal:
            QVERIFY(fixture.deliverLocal(ping));
            break;
        case Setup::phoneNamedRelay:
            QVERIFY(fixture.deliverByRelay(ping));
            break;
        case Setup::historyLocalNoName:
            QVERIFY(fixture.deliverLocal(
                {.kind = HandoffKind::link, .plaintext = "https://a.example"}));
            break;
        case Setup::historyRelayNoName:
            QVERIFY(fixture.deliverByRelay({.kind = HandoffKind::otp, .plaintext = "482913"}));
            break;
        }
        // Sizes and colours are valid only once the window is exposed.
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));

        QCOMPARE(fixture.find<QLabel>(u"macNameLabel"_qs)->text(),
                 computerNameFallback ? u"My Computer"_qs : macName);
        auto* pill = fixture.find<StatusPill>(u"statusPill"_qs);
        QCOMPARE(pill->text(), pillText);
        // The pill's dot is sampled at its own centre; the failure message grabs again to show
        // what was found.
        QVERIFY2(near(sample(*pill, pill->dotCentre().toPoint()), dot, 2),
                 qPrintable(sample(*pill, pill->dotCentre().toPoint()).name()));
        // The empty card and the history list are checked as opposites: exactly one of them shows.
        QCOMPARE(fixture.find<EmptyHistoryCard>(u"emptyHistoryCard"_qs)->isVisible(), emptyCard);
        QCOMPARE(fixture.view->historyList().isVisible(), !emptyCard);
        auto* bar = fixture.find<ChannelTelemetryBar>(u"telemetryBar"_qs);
        // The bar's channel is optional, yet every row expects one, including the unpaired row,
        // which reports the relay.
        QCOMPARE(bar->activeChannel(), std::optional(channel));
        QCOMPARE(bar->activeKind(), kind);
        QCOMPARE(fixture.buttonText(u"pageButton"_qs), u"Pair Phone"_qs);
    }

    // These rows set the title's order of precedence: text first, then file name, then the kind
    // name capitalised. Otp items use the code font (14 px, bold, fixed pitch) whether or not they
    // carry text; all others use 12 px demibold.
    void titles_data()
    {
        QTest::addColumn<HandoffItem>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("codeFont");

        HandoffItem text{.id = u"a"_qs,
                         .kind = HandoffKind::text,
                         .text = u"hello there"_qs,
                         .filename = u"ignored.txt"_qs};
        HandoffItem named{.id = u"b"_qs,
                          .kind = HandoffKind::screenshot,
                          .localFilePath = u"/nonexistent/b.png"_qs,
                          .filename = u"shot.png"_qs};
        HandoffItem bare{.id = u"c"_qs, .kind = HandoffKind::otp};
        HandoffItem code{.id = u"d"_qs, .kind = HandoffKind::otp, .text = u"482913"_qs};
        HandoffItem photo{.id = u"e"_qs, .kind = HandoffKind::photo};
        QTest::newRow("text first") << text << u"hello there"_qs << false;
        QTest::newRow("file name next") << named << u"shot.png"_qs << false;
        QTest::newRow("capitalised kind") << bare << u"Otp"_qs << true;
        QTest::newRow("code") << code << u"482913"_qs << true;
        QTest::newRow("photo kind") << photo << u"Photo"_qs << false;
    }

    void titles()
    {
        QFETCH(HandoffItem, item);
        QFETCH(QString, title);
        QFETCH(bool, codeFont);
        ThumbnailLoader loader;
        // A row built on its own with a private loader. The screenshot's path does not exist, so
        // only its title matters here.
        HistoryRow row(item, loader);
        auto* label = row.findChild<QLabel*>(u"titleLabel"_qs);
        QVERIFY(label);
        QCOMPARE(label->text(), title);
        QCOMPARE(label->font().pixelSize(), codeFont ? 14 : 12);
        QCOMPARE(label->font().weight(), codeFont ? QFont::Bold : QFont::DemiBold);
        // Accepts either a fixed-pitch request on the font or a resolved font that reports fixed
        // pitch.
        QCOMPARE(label->font().fixedPitch() || QFontInfo(label->font()).fixedPitch(), codeFont);
    }

    // The same title rule, taken through the local receiver and the popover's own history.
    void textItemTitledByItsTextEndToEnd()
    {
        PopoverFixture fixture;
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "note to self"}));
        QCOMPARE(fixture.rows().size(), 1);
        HistoryRow* row = fixture.rows().first();
        QCOMPARE(row->findChild<QLabel*>(u"titleLabel"_qs)->text(), u"note to self"_qs);
        QCOMPARE(row->tile()->kindSymbol(), Symbol::clipboard);
        QCOMPARE(row->findChild<PlainButton*>(u"copyButton"_qs)->toolTip(),
                 u"Copy to clipboard"_qs);
    }

    // Only otp and link have their own symbols; text, screenshot and photo share the clipboard
    // symbol.
    void kindTiles_data()
    {
        QTest::addColumn<HandoffKind>("kind");
        QTest::addColumn<Symbol>("symbol");
        QTest::newRow("otp") << HandoffKind::otp << Symbol::key;
        QTest::newRow("link") << HandoffKind::link << Symbol::link;
        QTest::newRow("text") << HandoffKind::text << Symbol::clipboard;
        QTest::newRow("screenshot") << HandoffKind::screenshot << Symbol::clipboard;
        QTest::newRow("photo") << HandoffKind::photo << Symbol::clipboard;
    }

    void kindTiles()
    {
        QFETCH(HandoffKind, kind);
        QFETCH(Symbol, symbol);
        QCOMPARE(ThumbnailTile::kindSymbol(kind), symbol);
    }

    // The red photo arrives first and has no file name, so after the green one it is recent item
    // 1. Its file is deleted before the view shows, so its tile has to fall back.
    void photoThumbnailAndDeletedPhoto()
    {
        PopoverFixture fixture;
        const QColor green(30, 200, 60);
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::photo,
                                      .plaintext = imageBytes(filled({400, 300}, Qt::red), "JPEG"),
                                      .mimeType = u"image/jpeg"_qs}));
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::photo,
                                      .plaintext = imageBytes(filled({300, 400}, green), "JPEG"),
                                      .mimeType = u"image/jpeg"_qs,
                                      .filename = u"kept.jpg"_qs}));
        const QString gonePath = *fixture.coordinator->recentItems().at(1).localFilePath;
        const QString keptPath = *fixture.coordinator->recentItems().at(0).localFilePath;
        QVERIFY(QFile::remove(gonePath));

        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        HistoryRow* kept = fixture.rows().at(0);
        HistoryRow* gone = fixture.rows().at(1);
        // Waiting for the loader to drain ensures the deleted photo's load has finished before the
        // test checks that it produced no thumbnail.
        QTRY_VERIFY_WITH_TIMEOUT(kept->tile()->hasThumbnail(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.view->thumbnailLoader().pendingCount(), 0, 15000);
        QVERIFY(!gone->tile()->hasThumbnail());
        QCOMPARE(gone->tile()->kindSymbol(), Symbol::clipboard);
        QVERIFY(!gone->tile()->dragMimeData());

        // The image fills the tile; the kind tile is the dark rail colour.
        QVERIFY(near(sample(*kept->tile(), {22, 22}), green));
        QVERIFY(near(sample(*gone->tile(), {3, 22}), StudioTheme::obsidianRail(), 2));

        // Dragging the thumbnail carries the file's URL.
        const std::unique_ptr<QMimeData> drag = kept->tile()->dragMimeData();
        QVERIFY(drag);
        QCOMPARE(drag->urls(), QList<QUrl>{QUrl::fromLocalFile(keptPath)});

        // The missing file's copy still offers the recorded location.
        QTest::mouseClick(gone->findChild<PlainButton*>(u"copyButton"_qs), Qt::LeftButton);
        const auto uris = test::readWithXclip(u"text/uri-list"_qs);
        QVERIFY2(uris.ok, qPrintable(uris.failure));
        QCOMPARE(uris.bytes.trimmed(), QUrl::fromLocalFile(gonePath).toEncoded());
    }

    // Auto-copy is off, so the clipboard holds only what the buttons copy. Row 0 is the later
    // link, and row 1 is the screenshot.
    void copyButtons()
    {
        PopoverFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const QImage picture = filled({64, 48}, QColor(20, 90, 200));
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::screenshot,
                                      .plaintext = imageBytes(picture, "PNG"),
                                      .mimeType = u"image/png"_qs}));
        QVERIFY(fixture.deliverLocal(
            {.kind = HandoffKind::link, .plaintext = "https://tide.example/x"}));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));

        QTest::mouseClick(fixture.rows().at(0)->findChild<PlainButton*>(u"copyButton"_qs),
                          Qt::LeftButton);
        const auto text = test::readWithXclip(u"UTF8_STRING"_qs);
        QVERIFY2(text.ok, qPrintable(text.failure));
        QCOMPARE(text.bytes, QByteArray("https://tide.example/x"));

        QTest::mouseClick(fixture.rows().at(1)->findChild<PlainButton*>(u"copyButton"_qs),
                          Qt::LeftButton);
        const auto png = test::readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        const QImage pasted = QImage::fromData(png.bytes, "PNG");
        QCOMPARE(pasted.size(), picture.size());
        // PNG is lossless, so a decoded pixel matches exactly.
        QCOMPARE(pasted.pixelColor(10, 10), picture.pixelColor(10, 10));
    }

    // After the photo's thumbnail is ready, later changes must keep the same row widget. The spy
    // counts any new decode of it.
    void rowsSurviveChanges()
    {
        PopoverFixture fixture;
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::photo,
                                      .plaintext = imageBytes(filled({200, 200}, Qt::blue), "JPEG"),
                                      .mimeType = u"image/jpeg"_qs}));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        HistoryRow* photo = fixture.rows().at(0);
        QTRY_VERIFY_WITH_TIMEOUT(photo->tile()->hasThumbnail(), 15000);
        QSignalSpy decoded(photo->tile(), &ThumbnailTile::thumbnailReady);

        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "second"}));
        fixture.coordinator->setAutoCopyToClipboard(false);
        QCOMPARE(fixture.rows().size(), 2);
        // The same pointer shows the photo's row was moved down, not rebuilt.
        QCOMPARE(fixture.rows().at(1), photo);
        QVERIFY(photo->tile()->hasThumbnail());
        QCOMPARE(fixture.rows().at(0)->item().text, std::optional(u"second"_qs));
        // The new row is above the photo's.
        QTRY_VERIFY(fixture.rows().at(0)->y() < photo->y());

        fixture.coordinator->removeItem(fixture.coordinator->recentItems().at(0));
        QCOMPARE(fixture.rows(), QList<HistoryRow*>{photo});
        // Removing the newer item leaves the photo's row as it was, with no thumbnailReady emitted
        // since the spy began.
        QCOMPARE(decoded.size(), 0); // never decoded again
    }

    // Two more deliveries than the cap show that the rows stop at maxRecentItems. The list keeps
    // within maxHeight by scrolling, and the quit button's bottom edge stays inside the fixed
    // popover height.
    void historyScrollsWithinItsHeight()
    {
        PopoverFixture fixture;
        for (int i = 0; i < HandoffCoordinator::maxRecentItems + 2; ++i)
            QVERIFY(fixture.deliverLocal(
                {.kind = HandoffKind::text, .plaintext = QByteArray::number(i)}));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        QCOMPARE(fixture.rows().size(), HandoffCoordinator::maxRecentItems);
        HistoryList& list = fixture.view->historyList();
        QVERIFY(list.height() <= HistoryList::maxHeight);
        QVERIFY(list.verticalScrollBar()->isVisible());
        QVERIFY(list.verticalScrollBar()->maximum() > 0);
        // Everything still fits in the popover's height.
        auto* quit = fixture.find<PlainButton>(u"quitButton"_qs);
        QVERIFY(quit->mapTo(fixture.view.get(), QPoint(0, quit->height())).y() <=
                MenuBarPopoverView::fixedHeight);
    }

    // A clipboard of only spaces and a newline counts as having no text.
    void sendFeedback_data()
    {
        QTest::addColumn<QByteArray>("clipboard");
        QTest::addColumn<bool>("unpair");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("sent") << QByteArray("https://tide.example/page") << false
                              << u"Sent to Android ✓"_qs;
        QTest::newRow("empty clipboard")
            << QByteArray(" \n ") << false << u"Clipboard has no text or link."_qs;
        QTest::newRow("after unpair") << QByteArray("hello") << true << u"Not paired yet."_qs;
    }

    // When still paired, the test waits for the relay stream so a send can go through. Each
    // feedback change records its time and the send button's text. Exactly two changes are
    // expected: the feedback, then the idle label again at least 2500 ms later, after which no
    // feedback remains.
    void sendFeedback()
    {
        QFETCH(QByteArray, clipboard);
        QFETCH(bool, unpair);
        QFETCH(QString, feedback);

        PopoverFixture fixture;
        if (unpair)
            fixture.coordinator->unpair();
        else
            QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() > 0, 15000);
        test::OutsideClipboardOwner owner(clipboard);
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));

        QElapsedTimer clock;
        QList<std::pair<qint64, QString>> seen;
        clock.start();
        QObject::connect(fixture.view.get(), &MenuBarPopoverView::sendFeedbackChanged,
                         fixture.view.get(), [&] {
                             seen.append({clock.elapsed(), fixture.buttonText(u"sendButton"_qs)});
                         });
        QTest::mouseClick(fixture.find<PlainButton>(u"sendButton"_qs), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 20000);
        QCOMPARE(seen.at(0).second, feedback);
        QCOMPARE(seen.at(1).second, u"Send Clipboard to Phone"_qs);
        QVERIFY(!fixture.view->sendFeedback());
        QVERIFY2(seen.at(1).first - seen.at(0).first >= 2500,
                 qPrintable(QString::number(seen.at(1).first - seen.at(0).first)));
    }

    // Failures of the network read as a person would say them, the relay being off says so
    // before anything is sent, and the whole text shows on the button, on as many lines as
    // it takes.
    void sendFailuresInWords_data()
    {
        // denied means the emulator is told to deny access once the stream is open.
        QTest::addColumn<RelaySetup>("relay");
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("relay unreachable")
            << RelaySetup::unreachable << false
            << u"Can't reach the relay. Check the internet connection."_qs;
        QTest::newRow("relay refuses")
            << RelaySetup::emulator << true << u"The relay refused the request."_qs;
        QTest::newRow("relay off") << RelaySetup::off << false
                                   << u"The cloud relay is not set up. Add its web API key to "
                                      u"Vellumtide.conf ([relay] webApiKey), then rotate the "
                                      u"pairing key."_qs;
    }

    void sendFailuresInWords()
    {
        QFETCH(RelaySetup, relay);
        QFETCH(bool, denied);
        QFETCH(QString, feedback);

        PopoverFixture fixture(MenuBarPopoverView::defaultFeedbackDuration, relay);
        if (denied) {
            QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() > 0, 15000);
            QVERIFY(fixture.emulator.control({{u"denyAccess"_qs, 1000}}));
        }
        // Clears the emulator's request log, so requests() below counts only what the click sends.
        QVERIFY(fixture.emulator.resetLog());
        test::OutsideClipboardOwner owner("https://tide.example/page");
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));

        // The popover tells that the relay is off before anyone tries.
        auto* relayOff = fixture.find<QLabel>(u"relayOffLabel"_qs);
        QCOMPARE(relayOff->isVisible(), relay == RelaySetup::off);

        auto* send = fixture.find<PlainButton>(u"sendButton"_qs);
        // The idle height is read before the click, so any growth for wrapped feedback can be
        // measured.
        const int idleHeight = send->height();
        QSignalSpy changed(fixture.view.get(), &MenuBarPopoverView::sendFeedbackChanged);
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 30000);
        if (relay == RelaySetup::off) {
            // Nothing went to the network.
            QCOMPARE(fixture.emulator.requests().size(), 0);
        }
        QCOMPARE(fixture.view->sendFeedback(), feedback);

        // Every word is drawn: the lines hold the whole text, and where it takes more than
        // one line (how many depends on the desktop's font) the button has grown to give each
        // of them its height.
        QTRY_COMPARE(send->visibleLines().join(u' '), feedback);
        const QStringList lines = send->visibleLines();
        if (lines.size() > 1)
            QTRY_VERIFY(send->height() > idleHeight);
        const int lineSpacing = QFontMetrics(send->buttonStyle().font).lineSpacing();
        const QMargins padding = send->buttonStyle().padding;
        QVERIFY(send->height() >=
                int(lines.size()) * lineSpacing + padding.top() + padding.bottom());
        const QImage drawn = send->grab().toImage();
        const int top = (send->height() - int(lines.size()) * lineSpacing) / 2;
        for (int line = 0; line < lines.size(); ++line) {
            int white = 0;
            for (int y = top + line * lineSpacing; y < top + (line + 1) * lineSpacing; ++y) {
                for (int x = padding.left(); x < send->width() / 2; ++x) {
                    white += qGray(drawn.pixel(x, y)) > 200 ? 1 : 0;
                }
            }
            QVERIFY2(white > 10, qPrintable(u"line %1 not drawn"_qs.arg(line)));
        }
        // The footer still fits below.
        auto* quit = fixture.find<PlainButton>(u"quitButton"_qs);
        // The footer's quit button still ends within the fixed height after the button grows.
        QVERIFY(quit->mapTo(fixture.view.get(), QPoint(0, quit->height())).y() <=
                MenuBarPopoverView::fixedHeight);
    }

    // The gaps between the history's rows show the body's colour, not the window's.
    void historyGapsShowTheBody_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::newRow("light") << QColor(0xEF, 0xEF, 0xEF);
        QTest::newRow("dark") << QColor(0x2A, 0x2E, 0x32);
    }

    // The desktop palette's window colour is replaced for this test only. The point sampled is
    // halfway into the spacing below the first row, in view coordinates. It must equal the body
    // colour for the view's scheme exactly.
    void historyGapsShowTheBody()
    {
        QFETCH(QColor, window);
        const test::ScopedPalette desktop(test::ScopedPalette::withWindow(window));
        PopoverFixture fixture;
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "first"}));
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "second"}));
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        const auto rows = fixture.rows();
        QCOMPARE(rows.size(), 2);
        const QPoint gap = rows.at(0)->mapTo(
            fixture.view.get(),
            QPoint(rows.at(0)->width() / 2, rows.at(0)->height() + HistoryList::rowSpacing / 2));
        const QColor body = StudioTheme::matBackground(StudioTheme::colorScheme(*fixture.view));
        QCOMPARE(sample(*fixture.view, gap), body);
    }

    // Two presses a second apart, each failing at once, show that the first press's reset also
    // clears the second press's feedback. The second press's own reset then fires with nothing
    // left to clear. Changes are recorded as text, with no feedback recorded as an empty string.
    void aResetClearsWhateverShows()
    {
        PopoverFixture fixture;
        fixture.view->show();
        QList<std::pair<qint64, QString>> seen;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(
            fixture.view.get(), &MenuBarPopoverView::sendFeedbackChanged, fixture.view.get(), [&] {
                seen.append({clock.elapsed(), fixture.view->sendFeedback().value_or(QString())});
            });
        auto* send = fixture.find<PlainButton>(u"sendButton"_qs);
        {
            test::OutsideClipboardOwner owner("  ");
            QVERIFY(owner.waitUntilOffered());
            QTest::mouseClick(send, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 10000);
        }
        // The second press, a second later, fails differently and at once.
        QTest::qWait(1000);
        fixture.coordinator->unpair();
        test::OutsideClipboardOwner owner("hello");
        QVERIFY(owner.waitUntilOffered());
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 20000);

        QCOMPARE(seen.at(0).second, u"Clipboard has no text or link."_qs);
        QCOMPARE(seen.at(1).second, u"Not paired yet."_qs);
        // The first press's reset takes the second's feedback away early...
        QCOMPARE(seen.at(2).second, QString());
        QVERIFY(seen.at(2).first - seen.at(0).first >= 2500);
        // ...and the second's own reset finds nothing left to clear.
        QCOMPARE(seen.at(3).second, QString());
        QVERIFY(seen.at(3).first - seen.at(1).first >= 2500);
        QCOMPARE(fixture.buttonText(u"sendButton"_qs), u"Send Clipboard to Phone"_qs);
    }

    // Clicking at the track's centre turns the toggle off in the coordinator. Setting the
    // coordinator turns the toggle back on. Space toggles it off again.
    void autoCopySwitchFollowsTheCoordinator()
    {
        PopoverFixture fixture;
        fixture.view->show();
        auto* toggle = fixture.find<ToggleSwitch>(u"autoCopySwitch"_qs);
        QVERIFY(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
        QVERIFY(!fixture.coordinator->autoCopyToClipboard());
        QVERIFY(!toggle->isChecked());
        fixture.coordinator->setAutoCopyToClipboard(true);
        QVERIFY(toggle->isChecked());
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!fixture.coordinator->autoCopyToClipboard());
    }

    // The page button switches between the QR page (labelled History, with the clock symbol) and
    // the main content (labelled Pair Phone, with the QR symbol). Rotating the key replaces the QR
    // page, so the test waits for a single instance and looks it up again. Its hash label has to
    // match the new pairing.
    void pairingPage()
    {
        PopoverFixture fixture;
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        auto* pageButton = fixture.find<PlainButton>(u"pageButton"_qs);
        auto* main = fixture.find<QWidget>(u"mainContent"_qs);

        QTest::mouseClick(pageButton, Qt::LeftButton);
        QVERIFY(fixture.view->showingQR());
        QCOMPARE(pageButton->text(), u"History"_qs);
        QCOMPARE(pageButton->symbol(), std::optional(Symbol::clock));
        auto* page = fixture.find<QRPairingView>(u"qrPairingView"_qs);
        QVERIFY(page->isVisible());
        QVERIFY(!main->isVisible());
        QCOMPARE(page->config(), fixture.config());

        // A new key keeps the page open and shows the new pairing.
        const QString oldHash = pairHashOf(fixture.config());
        QTest::mouseClick(page->findChild<PlainButton*>(u"rotateButton"_qs), Qt::LeftButton);
        QVERIFY(pairHashOf(fixture.config()) != oldHash);
        QVERIFY(fixture.view->showingQR());
        // The old page may linger until deleted, so the count is retried until only one remains.
        QTRY_VERIFY(fixture.view->findChildren<QRPairingView*>().size() == 1);
        page = fixture.find<QRPairingView>(u"qrPairingView"_qs);
        QVERIFY(page->isVisible());
        QCOMPARE(page->findChild<QLabel*>(u"pairHashLabel"_qs)->text(),
                 u"E2EE Key · Pair "_qs + pairHashOf(fixture.config()));

        QTest::mouseClick(page->findChild<QPushButton*>(u"doneButton"_qs), Qt::LeftButton);
        QVERIFY(!fixture.view->showingQR());
        QVERIFY(main->isVisible());
        QCOMPARE(pageButton->text(), u"Pair Phone"_qs);
        QCOMPARE(pageButton->symbol(), std::optional(Symbol::qrcode));

        fixture.view->showPairingPage();
        QVERIFY(fixture.view->showingQR());
        QTRY_COMPARE(fixture.view->findChildren<QRPairingView*>().size(), 1);
        QVERIFY(fixture.find<QRPairingView>(u"qrPairingView"_qs)->isVisible());
    }

    // Unpairing while the QR page shows removes the page and shows the main content. showingQR
    // stays true and the button still reads History until it is clicked.
    void pairingPageWithoutPairing()
    {
        PopoverFixture fixture;
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        fixture.view->showPairingPage();
        QVERIFY(fixture.find<QRPairingView>(u"qrPairingView"_qs)->isVisible());
        fixture.coordinator->unpair();
        QVERIFY(fixture.view->showingQR());
        QVERIFY(fixture.find<QWidget>(u"mainContent"_qs)->isVisible());
        QTRY_VERIFY(fixture.view->findChildren<QRPairingView*>().isEmpty());
        QCOMPARE(fixture.buttonText(u"pageButton"_qs), u"History"_qs);
        // The button still flips.
        QTest::mouseClick(fixture.find<PlainButton>(u"pageButton"_qs), Qt::LeftButton);
        QCOMPARE(fixture.buttonText(u"pageButton"_qs), u"Pair Phone"_qs);
    }

    // The age timer runs only while the popover is shown. A just-delivered item reads "now".
    void agesRefreshOnlyWhileShown()
    {
        PopoverFixture fixture;
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "x"}));
        QVERIFY(!fixture.view->ageRefreshRunning());
        QCOMPARE(fixture.rows().at(0)->findChild<QLabel*>(u"ageLabel"_qs)->text(), u"now"_qs);
        fixture.view->show();
        QVERIFY(fixture.view->ageRefreshRunning());
        fixture.view->hide();
        QVERIFY(!fixture.view->ageRefreshRunning());
    }

    // An idle popover wakes only to reword an age: never for an empty history, and for a
    // row of "now" once that can have changed.
    void agesRefreshOnlyWhenThereAreAges()
    {
        PopoverFixture fixture;
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        QVERIFY(!fixture.view->ageRefreshRunning());
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "x"}));
        QVERIFY(fixture.view->ageRefreshRunning());
        QVERIFY(fixture.view->ageRefreshDelay() >= MenuBarPopoverView::ageRefreshInterval);
        QVERIFY(fixture.view->ageRefreshDelay() <= MenuBarPopoverView::longestAgeRefreshInterval);
        fixture.coordinator->removeItem(fixture.coordinator->recentItems().first());
        QTRY_VERIFY(fixture.rows().isEmpty());
        QVERIFY(!fixture.view->ageRefreshRunning());
    }

    // Keyboard alone: the first control takes the focus, Tab goes round in the order the
    // controls show (rows made later included), the arrows move through the rows, Enter copies
    // a row, and Escape leaves the pairing page.
    void keyboard()
    {
        // rows.at(0) is "newer". Tab from the page button goes through the list in order and wraps
        // back to it. Backtab then walks from the quit button back to the send button.
        PopoverFixture fixture;
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "older"}));
        QVERIFY(fixture.deliverLocal({.kind = HandoffKind::text, .plaintext = "newer"}));
        fixture.view->show();
        // No window manager activates it on this display.
        fixture.view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.view.get()));
        fixture.view->focusFirstControl();
        QCOMPARE(QApplication::focusWidget(), fixture.find<PlainButton>(u"pageButton"_qs));

        const auto rows = fixture.rows();
        const QList<QWidget*> order{fixture.find<PlainButton>(u"sendButton"_qs),
                                    fixture.find<ToggleSwitch>(u"autoCopySwitch"_qs),
                                    rows.at(0),
                                    rows.at(1),
                                    fixture.find<PlainButton>(u"preferencesButton"_qs),
                                    fixture.find<PlainButton>(u"quitButton"_qs),
                                    fixture.find<PlainButton>(u"pageButton"_qs)};
        for (QWidget* expected : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order.at(i));
        }

        // On the newer row: Down reaches the older one, Up comes back, the ends stay put.
        rows.at(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rows.at(0), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), rows.at(0));
        QTest::keyClick(rows.at(0), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), rows.at(1));
        QTest::keyClick(rows.at(1), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), rows.at(1));
        QTest::keyClick(rows.at(1), Qt::Key_Return);
        const auto copied = test::readWithXclip(u"UTF8_STRING"_qs);
        QVERIFY2(copied.ok, qPrintable(copied.failure));
        QCOMPARE(copied.bytes, QByteArray("older"));
        QTest::keyClick(rows.at(1), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), rows.at(0));
        // The row's accessible name begins with its kind, text and channel.
        QVERIFY2(rows.at(0)->accessibleName().startsWith(u"Text, newer, LOCAL, "_qs),
                 qPrintable(rows.at(0)->accessibleName()));

        // Enter presses a button; Escape leaves the pairing page for the history.
        auto* pageButton = fixture.find<PlainButton>(u"pageButton"_qs);
        // Escape is sent to whatever holds the focus on the QR page. Leaving the page gives the
        // focus back to the page button.
        pageButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pageButton, Qt::Key_Return);
        QVERIFY(fixture.view->showingQR());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!fixture.view->showingQR());
        QCOMPARE(QApplication::focusWidget(), pageButton);
    }

    // The footer's way to Preferences: named for screen readers, pressed by mouse or key,
    // and beside "Quit" without covering the footer's texts.
    void preferencesButton()
    {
        // Clicking the button and pressing Return on it each emit preferencesRequested once. The
        // button sits left of Quit, clear of the footer label, and is at least 14 px each way.
        // Setting a connection problem shows a line above Quit that is named by its text and emits
        // the same signal. Setting an empty string hides it.
        PopoverFixture fixture;
        fixture.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
        auto* button = fixture.find<PlainButton>(u"preferencesButton"_qs);
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->accessibleName(), u"Preferences…"_qs);
        QCOMPARE(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

        QSignalSpy requested(fixture.view.get(), &MenuBarPopoverView::preferencesRequested);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(requested.size(), 2);

        // A widget's rectangle in the view's coordinates, so widgets with different parents can be
        // compared.
        const auto area = [&](QWidget* widget) {
            return QRect(widget->mapTo(fixture.view.get(), QPoint(0, 0)), widget->size());
        };
        auto* quit = fixture.find<PlainButton>(u"quitButton"_qs);
        const QRect gear = area(button);
        QVERIFY(gear.right() < area(quit).left());
        QVERIFY(!gear.intersects(area(fixture.find<QLabel>(u"footerLabel"_qs))));
        QVERIFY(gear.width() >= 14 && gear.height() >= 14);

        // A line about what is wrong with the connection leads there too.
        auto* problem = fixture.find<PlainButton>(u"connectionProblem"_qs);
        QVERIFY(!problem->isVisible());
        const QString line = u"Firewall (ufw): active and does not allow port 53317/tcp."_qs;
        fixture.view->setConnectionProblem(line);
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->accessibleName(), line);
        QVERIFY(area(problem).bottom() < area(quit).top());
        QTest::mouseClick(problem, Qt::LeftButton);
        QCOMPARE(requested.size(), 3);
        fixture.view->setConnectionProblem(QString());
        QVERIFY(!problem->isVisible());
    }

    void quitEndsTheEventLoop()
    {
        PopoverFixture fixture;
        fixture.view->show();
        // The click waits until exec() has started the loop.
        QTimer::singleShot(0, fixture.view.get(), [&] {
            QTest::mouseClick(fixture.find<PlainButton>(u"quitButton"_qs), Qt::LeftButton);
        });
        // Without the quit, this exits with 1 once the guard fires.
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
        // Only the quit button's exit code of 0 passes; the 20 s guard gives 1.
        QCOMPARE(QApplication::exec(), 0);
    }
};

// QTEST_MAIN builds the QApplication that the widgets and the xcb check need.
QTEST_MAIN(TestMenuBarPopoverView)
#include "tst_menubarpopoverview.moc"
