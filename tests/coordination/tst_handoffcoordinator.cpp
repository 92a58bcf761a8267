/*
 * Drives HandoffCoordinator end to end. CoordinatorFixture builds one over temporary data and
 * cache folders, with its relay client aimed at a spawned relay emulator. Tests then hand it
 * sealed envelopes the way the phone would: over loopback TCP to its local listener, through the
 * emulator's inbox, or by calling handleIncoming directly. They check the resulting items,
 * history, status, signals, files on disk and the X clipboard as read back through xclip. Local
 * posts are answered before the item is handed to this thread, so most checks wait with QTRY
 * macros instead of checking at once. Apart from the X clipboard, tests share no state, because
 * each one builds its own folders and coordinator.
 */
#include "clipboard/ClipboardService.h"
#include "coordination/HandoffCoordinator.h"
#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"
#include "support/AvahiBrowse.h"
#include "support/LogCapture.h"
#include "support/LoopbackClient.h"
#include "support/PhoneEnvelope.h"
#include "support/RelayEmulatorProcess.h"
#include "support/XClip.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

using namespace vellumtide;
using namespace std::chrono_literals;
using devkit::RelayEmulatorProcess;
using test::Seal;
using test::sealFor;

namespace {

// Passed to every fixture coordinator as its Firebase web API key.
// firstStartCreatesAndSavesAPairing expects it stored in the pairing, and
// relayStaysOffWithoutAnApiKey expects it in each sign-up query.
const QString apiKey = u"test-api-key"_qs;

// Builds a deterministic PNG, so two calls with the same size give identical bytes. Tests rely on
// this when they compare a stored file against a fresh pngBytes() call. At the default 40x30, red
// peaks at 39*6=234 and green at 29*8=232, and blue wraps through % 256.
QByteArray pngBytes(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) % 256));
    // The image is encoded into memory through a QBuffer over this array, so no file is written.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A coordinator on temporary folders, with its relay client pointed at a real emulator.
class CoordinatorFixture
{
public:
    // Every fixture test needs the emulator, so a failed start aborts the whole run instead of
    // failing one check. The keepalive is passed as 1000 ms.
    CoordinatorFixture()
    {
        // The emulator is started with its keepalive set to 1000 ms.
        if (!emulator.start({u"--keepalive-ms"_qs, u"1000"_qs}))
            qFatal("relay emulator: %s", qPrintable(emulator.errorString()));
        create();
    }

    // Rebuilds the coordinator over the same folders and emulator, so a test can simulate a
    // restart or pick up a pairing file it edited.
    void create()
    {
        // Destroys the old coordinator before the new one is built, so two coordinators never work
        // on the same data and cache folders or the same listener at once.
        coordinator.reset();
        // authBaseUrl sends the relay's auth requests to the emulator too. The 200 ms retry pause
        // keeps reconnects short enough for the test timeouts.
        coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(dataDir()), CacheManager(cacheDir()), emulator.baseUrl().toString(),
            apiKey,
            TransportSettings{.authBaseUrl = emulator.baseUrl().toString(),
                              .relayRetryPause = 200ms});
        // Appends to both lists in the same call, so they always stay the same length.
        // firstWhenArrived stores the head of recentItems as it stands when the callback runs;
        // localImageBecomesFirstItemEverywhere uses it to show that history is updated before the
        // callback.
        coordinator->setOnItemArrived([this](const HandoffItem& item) {
            arrived.append(item);
            firstWhenArrived.append(coordinator->recentItems().value(0));
        });
    }

    // Holds the pairing file; unpairDeletesTheFileAndKeepsHistory expects pairing.json here.
    QString dataDir() const { return folder.filePath(u"data"_qs); }
    // Holds received images, named after the envelope id, and the .opened-nonces record file.
    QString cacheDir() const { return folder.filePath(u"cache"_qs); }
    // Precondition: the coordinator is paired. After unpair(), config() is empty, and
    // dereferencing it here is not allowed.
    const PairingConfig& config() const { return *coordinator->config(); }
    // Seals with whatever pairing is current, so after regeneratePairing() new envelopes use the
    // new key.
    WireEnvelope seal(const Seal& seal) const { return sealFor(config(), seal); }

    // Delivers over TCP as the phone does, from `from`; true when the receiver accepted it.
    bool postLocal(const WireEnvelope& envelope, const char* from = "127.0.0.1")
    {
        test::LoopbackClient client(coordinator->localListeningPort().value_or(0), from);
        // Counts as accepted only when the whole reply, read until the receiver closes, equals the
        // accepted response.
        return client.write(test::httpRequest(envelope.toJson())) &&
               client.readUntilClosed() == test::acceptedResponse();
    }

    // The phone announces `name` from `from` over the local network; true once the
    // coordinator has taken it in, and with it everything the receiver handed over before.
    bool pingFrom(const char* from, const QString& name)
    {
        // A ping carries the phone's name as its plaintext.
        if (!postLocal(seal({.kind = HandoffKind::ping, .plaintext = name.toUtf8()}), from))
            return false;
        // The name becomes visible only after the coordinator has processed the ping. Because the
        // receiver hands work over in order, earlier requests from the same receiver are settled
        // by then. config() is checked first because the pairing may be removed while waiting.
        return QTest::qWaitFor(
            [&] { return coordinator->config() && config().pairedPhoneName == name; }, 10000);
    }

    // Writes into the desktop's relay inbox as the phone does.
    bool putRelay(const WireEnvelope& envelope, const QString& pairId = {})
    {
        // An empty pairId means the current pairing's inbox.
        const QString pair = pairId.isEmpty() ? config().pairId : pairId;
        // Writes into the emulator's database at pairs/<pair>/inbox/mac/<envelope id>, keyed the
        // same way the coordinator reads it. ok() reports only that the emulator stored it;
        // delivery is awaited separately.
        return emulator
            .database("PUT", u"/pairs/%1/inbox/mac/%2"_qs.arg(pair, envelope.id), envelope.toJson())
            .ok();
    }

    // Walks the emulator's data tree one path segment at a time. A missing key yields an undefined
    // value, which stays undefined at every later step, because toObject() of a non-object is
    // empty.
    QJsonValue relayValue(const QString& path) const
    {
        // The cast lets this const helper call data() on the emulator.
        QJsonValue value = const_cast<RelayEmulatorProcess&>(emulator).data();
        for (const QString& key : path.split(u'/', Qt::SkipEmptyParts))
            value = value.toObject().value(key);
        return value;
    }

    // The inbox counts as empty when its key is gone altogether. That is how the tests see that
    // the coordinator removed each message it took out.
    bool relayInboxEmpty() const
    {
        return relayValue(u"pairs/%1/inbox/mac"_qs.arg(config().pairId)).isUndefined();
    }

    // Removed together with the fixture, and with it every pairing file, image and nonce file the
    // coordinator wrote.
    QTemporaryDir folder;
    RelayEmulatorProcess emulator;
    // Recreated by create(). The fixture's helpers all go through whichever instance is current.
    std::unique_ptr<HandoffCoordinator> coordinator;
    QList<HandoffItem> arrived;
    // Entry i is the head of recentItems when arrived[i] was delivered.
    QList<HandoffItem> firstWhenArrived;
};

// Returns an empty array when the file cannot be opened, so a missing file never compares equal to
// expected non-empty bytes.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHandoffCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Clipboard checks go through xclip and OutsideClipboardOwner, which need a real X display.
    // The run stops here if the platform plugin is not xcb.
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs,
                 "an X server is needed: run with DISPLAY and QT_QPA_PLATFORM=xcb");
    }

    // With an empty data folder, the first construction creates a pairing from the defaults, saves
    // it, and starts listening locally.
    void firstStartCreatesAndSavesAPairing()
    {
        CoordinatorFixture fixture;
        const auto& config = fixture.config();
        // The file on disk must equal the pairing in memory, field for field.
        QCOMPARE(PairingStore(fixture.dataDir()).load(), std::optional(config));
        QCOMPARE(config.rtdbUrl, fixture.emulator.baseUrl().toString());
        QCOMPARE(config.firebaseApiKey, apiKey);
        // A fresh pairing with a listener reports localReady before any phone has been heard.
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::localReady);
        QVERIFY(fixture.coordinator->recentItems().isEmpty());
        QVERIFY(fixture.coordinator->localListeningPort());

        // A stored pairing is used as it is, whatever the defaults say.
        PairingConfig stored = config;
        // Changing one field shows whether the next start takes the file as it is or rebuilds the
        // pairing from its constructor arguments.
        stored.rtdbUrl = u"https://elsewhere.example"_qs;
        QVERIFY(PairingStore(fixture.dataDir()).save(stored));
        fixture.create();
        QCOMPARE(fixture.coordinator->config(), std::optional(stored));
    }

    // A screenshot posted over local TCP must become the item, the history head, the cached file
    // and the clipboard image, and a relay copy of it must then be ignored.
    void localImageBecomesFirstItemEverywhere()
    {
        CoordinatorFixture fixture;
        const QByteArray png = pngBytes();
        const WireEnvelope envelope = fixture.seal(
            {.kind = HandoffKind::screenshot, .plaintext = png, .mimeType = u"image/png"_qs});

        QVERIFY(fixture.postLocal(envelope));
        QTRY_COMPARE(fixture.arrived.size(), 1);
        const HandoffItem item = fixture.arrived.first();
        // Equal only if recentItems already had the item at its head when the callback ran.
        QCOMPARE(fixture.firstWhenArrived.first(), item); // history first, then the callback
        QCOMPARE(fixture.coordinator->recentItems(), QList<HandoffItem>{item});
        QCOMPARE(item.id, envelope.id);
        QCOMPARE(item.kind, HandoffKind::screenshot);
        QCOMPARE(item.channel, TransportChannel::localWifi);
        QVERIFY(!item.text);
        // With no filename sent, the shown name is the id plus the extension for image/png.
        QCOMPARE(item.filename, std::optional(envelope.id + u".png"_qs));
        QCOMPARE(item.localFilePath,
                 std::optional(QDir(fixture.cacheDir()).filePath(envelope.id + u".png"_qs)));
        QCOMPARE(fileBytes(*item.localFilePath), png);
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::localReady);
        // Auto-copy is not switched off here, so the PNG is expected on the clipboard byte for
        // byte.
        const auto pasted = test::readWithXclip(u"image/png"_qs);
        QVERIFY2(pasted.ok, qPrintable(pasted.failure));
        QCOMPARE(pasted.bytes, png);

        // The same message through the relay is taken out of the inbox and changes nothing.
        QSignalSpy changes(fixture.coordinator.get(), &HandoffCoordinator::changed);
        // Waits for the relay stream first; otherwise the envelope would only sit in the inbox and
        // prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() > 0, 10000);
        QVERIFY(fixture.putRelay(envelope));
        // An empty inbox shows that the coordinator consumed the duplicate.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.relayInboxEmpty(), 10000);
        // Gives a late delivery 200 ms to show up before asserting that none happened.
        QTest::qWait(200);
        QCOMPARE(fixture.arrived.size(), 1);
        QCOMPARE(changes.count(), 0);
    }

    // The posting order decides the arrival order, even when the first payload takes longer to
    // open than the second.
    void arrivalsKeepTheirOrderWhateverTheirSize()
    {
        CoordinatorFixture fixture;
        // Keeps the clipboard out of the test, so only order and storage are checked.
        fixture.coordinator->setAutoCopyToClipboard(false);
        // A large image is opened longer than the text behind it; it still comes first.
        QByteArray large = pngBytes();
        // About 8 MiB of filler after the PNG data. The stored file must still hold exactly the
        // sealed plaintext, filler included.
        large.append(QByteArray(8 * 1024 * 1024, 'x'));
        const auto image = fixture.seal({.kind = HandoffKind::photo, .plaintext = large});
        const auto text = fixture.seal({.kind = HandoffKind::text, .plaintext = "after"});
        QVERIFY(fixture.postLocal(image));
        QVERIFY(fixture.postLocal(text));
        // Both requests are answered before either item arrives, so this waits for the event loop
        // to deliver both.
        QTRY_COMPARE(fixture.arrived.size(), 2);
        QCOMPARE(fixture.arrived[0].id, image.id);
        QCOMPARE(fixture.arrived[1].id, text.id);
        QCOMPARE(fileBytes(*fixture.arrived[0].localFilePath), large);
    }

    // Large requests are read into the buffers of the ones before; each image still comes
    // out whole, with nothing of an earlier one in it, the smaller after the larger too.
    void largeImagesOneAfterAnotherAreEachSavedWhole()
    {
        // Auto-copy is off, so only storage is exercised.
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        int count = 0;
        // The sizes go 8 MiB, then 5 MiB, then 9 MiB. The middle one is smaller than the one
        // before it, so any tail left over from a reused buffer would show up in its file.
        for (const qsizetype extra : {8 * 1024 * 1024, 5 * 1024 * 1024, 9 * 1024 * 1024}) {
            // Width 40+count and filler letter 'a'+count give each image distinct bytes, so a mix
            // of two images can be detected.
            QByteArray image = pngBytes(40 + count, 30);
            image.append(QByteArray(extra, char('a' + count)));
            const auto envelope = fixture.seal({.kind = HandoffKind::photo, .plaintext = image});
            QVERIFY(fixture.postLocal(envelope));
            ++count;
            // Waits for each image before sending the next, so the three requests follow one
            // another instead of overlapping.
            QTRY_COMPARE(fixture.arrived.size(), count);
            QCOMPARE(fixture.arrived.last().id, envelope.id);
            QCOMPARE(fileBytes(*fixture.arrived.last().localFilePath), image);
        }
    }

    // The phone's "200 OK" comes once its envelope is open and its image stored: nothing on
    // this thread has run yet, and the item follows with one pass of the event loop.
    void localHandoffIsStoredBeforeThePhoneIsAnswered()
    {
        // Both posts are answered before the event loop has run once. The image file must already
        // be on disk then, while no item has been delivered yet.
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const auto image = fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes()});
        const auto text = fixture.seal({.kind = HandoffKind::text, .plaintext = "after"});
        QVERIFY(fixture.postLocal(image));
        QVERIFY(fixture.postLocal(text));
        const QString stored = QDir(fixture.cacheDir()).filePath(image.id + u".png"_qs);
        // Compares against a fresh pngBytes(), which is byte-identical to the sealed image.
        QCOMPARE(fileBytes(stored), pngBytes());
        // Nothing on this thread has run yet, so the callback cannot have fired.
        QVERIFY(fixture.arrived.isEmpty());
        // One pass of the event loop delivers both items, in posting order.
        QTRY_COMPARE(fixture.arrived.size(), 2);
        QCOMPARE(fixture.arrived[0].localFilePath, std::optional(stored));
        QCOMPARE(fixture.arrived[1].text, std::optional(u"after"_qs));
    }

    // Each row gives the mime type and the name sent by the phone, the suffix expected after the
    // id on disk, and the name shown to the user.
    void imageNamesFollowTypeAndSender_data()
    {
        QTest::addColumn<std::optional<QString>>("mimeType");
        QTest::addColumn<std::optional<QString>>("filename");
        QTest::addColumn<QString>("fileOnDisk"); // after the id
        QTest::addColumn<QString>("shownName");  // "<id>" stands for the id
        // A JPEG with no name is stored as <id>.jpg and shown under that name.
        QTest::newRow("jpeg, no name") << std::optional(u"image/jpeg"_qs)
                                       << std::optional<QString>() << u".jpg"_qs << u"<id>.jpg"_qs;
        // A name from the sender is shown as given, but the file on disk is still named after the
        // id.
        QTest::newRow("name given")
            << std::optional(u"image/jpeg"_qs) << std::optional(u"IMG_7.JPG"_qs) << u".jpg"_qs
            << u"IMG_7.JPG"_qs;
        // Without a type, both the file and the shown name fall back to .png.
        QTest::newRow("no type") << std::optional<QString>() << std::optional<QString>()
                                 << u".png"_qs << u"<id>.png"_qs;
    }
    void imageNamesFollowTypeAndSender()
    {
        QFETCH(std::optional<QString>, mimeType);
        QFETCH(std::optional<QString>, filename);
        QFETCH(QString, fileOnDisk);
        QFETCH(QString, shownName);
        CoordinatorFixture fixture;
        const auto envelope = fixture.seal({.kind = HandoffKind::photo,
                                            .plaintext = pngBytes(),
                                            .mimeType = mimeType,
                                            .filename = filename});
        // handleIncoming is called directly and returns the item at once. The channel has no
        // bearing on naming here.
        const auto item =
            fixture.coordinator->handleIncoming(envelope, TransportChannel::cloudRelay);
        QVERIFY(item);
        // Replaces the "<id>" placeholder in the expected name with the real id, for example
        // "<id>.jpg" becoming "<envelope id>.jpg".
        QCOMPARE(item->filename,
                 std::optional(QString(shownName).replace(u"<id>"_qs, envelope.id)));
        // The item keeps the type exactly as sent, including its absence.
        QCOMPARE(item->mimeType, mimeType);
        QCOMPARE(item->localFilePath,
                 std::optional(QDir(fixture.cacheDir()).filePath(envelope.id + fileOnDisk)));
    }

    // connectionStatus follows the channel of the most recent message, and each channel keeps its
    // own last-heard time.
    void relayTextThenLocalImageSetStatusByChannel()
    {
        CoordinatorFixture fixture;
        // A relay connection while local is ready leaves the status alone.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() > 0, 10000);
        QTest::qWait(100);
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::localReady);
        // The coordinator's own view of the stream can lag the emulator's, so it is awaited
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.coordinator->relayStreamOpen(), 10000);
        // Before any message, neither channel has a last-heard time.
        QVERIFY(!fixture.coordinator->lastHeard(TransportChannel::cloudRelay));
        QVERIFY(!fixture.coordinator->lastHeard(TransportChannel::localWifi));

        const auto text =
            fixture.seal({.kind = HandoffKind::link, .plaintext = "https://example.org/a"});
        // A link delivered through the relay inbox.
        QVERIFY(fixture.putRelay(text));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.arrived.size(), 1, 10000);
        QCOMPARE(fixture.arrived.first().channel, TransportChannel::cloudRelay);
        QCOMPARE(fixture.arrived.first().text, std::optional(u"https://example.org/a"_qs));
        // The status switches to cloudRelay because the last message came through the relay.
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::cloudRelay);
        // rawValue gives the status's display text.
        QCOMPARE(rawValue(fixture.coordinator->connectionStatus()), u"Cloud Relay"_qs);
        // A link is copied to the clipboard as plain text.
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(u"https://example.org/a"_qs));
        QTRY_VERIFY(fixture.relayInboxEmpty());
        // Each path remembers when the phone was last heard on it.
        const auto relayHeard = fixture.coordinator->lastHeard(TransportChannel::cloudRelay);
        QVERIFY(relayHeard);
        QCOMPARE(*relayHeard, fixture.arrived.first().createdAt);
        QVERIFY(!fixture.coordinator->lastHeard(TransportChannel::localWifi));

        const auto image = fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes()});
        // A local photo moves the status back to local Wi-Fi and sets only that channel's time;
        // the relay's time stays as it was.
        QVERIFY(fixture.postLocal(image));
        QTRY_COMPARE(fixture.arrived.size(), 2);
        QCOMPARE(rawValue(fixture.coordinator->connectionStatus()), u"Local Wi-Fi"_qs);
        QCOMPARE(fixture.coordinator->lastHeard(TransportChannel::localWifi),
                 std::optional(fixture.arrived.last().createdAt));
        QCOMPARE(fixture.coordinator->lastHeard(TransportChannel::cloudRelay), relayHeard);

        // A new pairing starts with its stream closed until the relay opens it again, and
        // its transports' watch starts anew.
        const auto started = fixture.coordinator->servicesStartedAt();
        QVERIFY(started && *started <= *relayHeard);
        // Regenerating restarts the transports, so the stream reads as closed and the start time
        // moves to at or after the last arrival.
        fixture.coordinator->regeneratePairing();
        QVERIFY(!fixture.coordinator->relayStreamOpen());
        QVERIFY(fixture.coordinator->servicesStartedAt() >= fixture.arrived.last().createdAt);
        // Once unpaired, no services are running, so there is no start time.
        fixture.coordinator->unpair();
        QVERIFY(!fixture.coordinator->servicesStartedAt());
    }

    // Pings and pongs return no item and add nothing to the history, but they do use up their ids.
    void controlMessages()
    {
        CoordinatorFixture fixture;
        const auto ping = fixture.seal({.kind = HandoffKind::ping, .plaintext = " Pixel 8 "});
        // A ping through the relay sets the phone name exactly as sent, spaces included, saves it
        // to disk, and sets the status to cloudRelay.
        QVERIFY(!fixture.coordinator->handleIncoming(ping, TransportChannel::cloudRelay));
        QCOMPARE(fixture.config().pairedPhoneName, std::optional(u" Pixel 8 "_qs));
        QCOMPARE(PairingStore(fixture.dataDir()).load()->pairedPhoneName,
                 std::optional(u" Pixel 8 "_qs));
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::cloudRelay);
        QVERIFY(fixture.coordinator->recentItems().isEmpty());

        // An empty ping keeps the previous name but still moves the status to the channel it came
        // on, here local Wi-Fi.
        const auto emptyPing = fixture.seal({.kind = HandoffKind::ping, .plaintext = {}});
        QVERIFY(!fixture.coordinator->handleIncoming(emptyPing, TransportChannel::localWifi));
        QCOMPARE(fixture.config().pairedPhoneName, std::optional(u" Pixel 8 "_qs));
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::localReady);

        // A pong only uses up its id.
        const auto pong = fixture.seal({.kind = HandoffKind::pong, .plaintext = "x"});
        // Counts changed signals so the next check can show that a pong emits none.
        QSignalSpy changes(fixture.coordinator.get(), &HandoffCoordinator::changed);
        QVERIFY(!fixture.coordinator->handleIncoming(pong, TransportChannel::cloudRelay));
        QCOMPARE(changes.count(), 0);
        // A text that reuses the pong's id is dropped as a duplicate, which shows that the pong's
        // id was recorded.
        const auto sameId =
            fixture.seal({.kind = HandoffKind::text, .plaintext = "hi", .id = pong.id});
        QVERIFY(!fixture.coordinator->handleIncoming(sameId, TransportChannel::cloudRelay));
        QVERIFY(fixture.arrived.isEmpty());
    }

    // What the program hears about a large local handoff while it arrives, as one line of
    // events; repeated progress reports count once.
    // `sender`: "phone", the address the phone pinged from before; "stranger", an address
    // no envelope opened from; "vouched meanwhile", a stranger whose ping opens while its
    // request arrives; "old pairing", the phone's address, pinged under the pairing that
    // was replaced just before the request.
    void largeLocalTransfersAreAnnounced_data()
    {
        // sender picks the address and its vouching, scenario picks what the request contains and
        // how it ends, and events is the expected line of notes, space-separated.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("events");
        const QString phone = u"phone"_qs;
        const QString stranger = u"stranger"_qs;
        // The full sequence for a large photo from the vouched phone. finished follows arrived.
        QTest::newRow("lands") << phone << u"lands"_qs << u"started progressed arrived finished"_qs;
        // A wrong key, a body that is not an envelope, or a pairing replaced or removed
        // mid-request all end in finished without arrived. A sender that stops ends in failed.
        QTest::newRow("wrong key") << phone << u"wrongKey"_qs << u"started progressed finished"_qs;
        QTest::newRow("sender stops") << phone << u"stops"_qs << u"started progressed failed"_qs;
        QTest::newRow("no envelope")
            << phone << u"notEnvelope"_qs << u"started progressed finished"_qs;
        // 1000 bytes is under the size that is announced, so only the arrival shows.
        QTest::newRow("small") << phone << u"small"_qs << u"arrived"_qs;
        QTest::newRow("pairing replaced meanwhile")
            << phone << u"replaced"_qs << u"started progressed finished"_qs;
        QTest::newRow("unpaired meanwhile")
            << phone << u"unpaired"_qs << u"started progressed finished"_qs;
        // Anyone on the network can start a large request: only its envelope opening shows
        // anything.
        QTest::newRow("stranger lands") << stranger << u"lands"_qs << u"arrived"_qs;
        QTest::newRow("stranger with the wrong key") << stranger << u"wrongKey"_qs << QString();
        QTest::newRow("stranger stops") << stranger << u"stops"_qs << QString();
        QTest::newRow("stranger without envelope") << stranger << u"notEnvelope"_qs << QString();
        // Vouching that happens while the request is still arriving is enough to announce it.
        QTest::newRow("stranger vouched for meanwhile")
            << u"vouched meanwhile"_qs << u"lands"_qs << u"started progressed arrived finished"_qs;
        // A ping under the replaced pairing no longer vouches for its address, so only the arrival
        // shows.
        QTest::newRow("phone pinged under the old pairing")
            << u"old pairing"_qs << u"lands"_qs << u"arrived"_qs;
    }
    void largeLocalTransfersAreAnnounced()
    {
        QFETCH(QString, sender);
        QFETCH(QString, scenario);
        QFETCH(QString, events);
        CoordinatorFixture fixture;
        const char* from = sender == u"phone"_qs ? "127.0.0.1" : "127.0.0.3";
        if (sender == u"phone"_qs || sender == u"old pairing"_qs)
            QVERIFY(fixture.pingFrom("127.0.0.1", u"Pixel 8"_qs));
        // The pairing is replaced after the ping, and the request then comes from the same
        // address. fixture.seal uses the new key, so the envelope still opens.
        if (sender == u"old pairing"_qs) {
            fixture.coordinator->regeneratePairing();
            from = "127.0.0.1";
        }
        HandoffCoordinator& coordinator = *fixture.coordinator;
        QStringList seen;
        // Collapses only consecutive "progressed" notes. For example, progressed progressed
        // progressed becomes one progressed, while a repeated started or finished is kept and
        // would fail the comparison.
        const auto note = [&seen](const QString& event) {
            if (seen.isEmpty() || seen.last() != event || event != u"progressed"_qs)
                seen.append(event);
        };
        QList<qint64> progress;
        std::optional<TransferId> id;
        // this is the connection context, and the lambdas update the test's locals by reference.
        connect(&coordinator, &HandoffCoordinator::transferStarted, this,
                [&](TransferId started, qint64 expected, TransportChannel channel) {
                    id = started;
                    // Only requests of at least 1 MiB are announced, and only on the local
                    // channel.
                    QVERIFY(expected >= 1024 * 1024);
                    QCOMPARE(channel, TransportChannel::localWifi);
                    note(u"started"_qs);
                });
        connect(&coordinator, &HandoffCoordinator::transferProgressed, this,
                [&](TransferId of, qint64 bytes) {
                    // Every later signal must carry the id that transferStarted gave.
                    QCOMPARE(std::optional(of), id);
                    progress.append(bytes);
                    note(u"progressed"_qs);
                });
        connect(&coordinator, &HandoffCoordinator::transferFailed, this, [&](TransferId of) {
            QCOMPARE(std::optional(of), id);
            note(u"failed"_qs);
        });
        connect(&coordinator, &HandoffCoordinator::transferFinished, this, [&](TransferId of) {
            QCOMPARE(std::optional(of), id);
            note(u"finished"_qs);
        });
        // Background work (the PNG of the copied photo) waits while a handoff is on its way
        // and while it is applied.
        bool heldOnArrival = false;
        // Replaces the fixture's callback, so fixture.arrived stays empty in this test. The
        // callback records whether background work is held back at the moment of arrival.
        coordinator.setOnItemArrived([&](const HandoffItem&) {
            heldOnArrival = coordinator.foregroundActivity().isHeld();
            note(u"arrived"_qs);
        });

        // A second pairing with its own key; envelopes sealed with it do not open under the
        // fixture's pairing.
        const PairingConfig stranger = createPairing(u"x"_qs, u"y"_qs);
        // 2 MiB for the announced rows, 1000 bytes for "small".
        const QByteArray plaintext(scenario == u"small"_qs ? 1000 : 2 * 1024 * 1024, 'p');
        const Seal photo{.kind = HandoffKind::photo, .plaintext = plaintext};
        QByteArray body =
            (scenario == u"wrongKey"_qs ? sealFor(stranger, photo) : fixture.seal(photo)).toJson();
        // Overwrites the first byte of the JSON, which keeps the body's size but stops it parsing
        // as an envelope.
        if (scenario == u"notEnvelope"_qs)
            body[0] = '[';
        const QByteArray request = test::httpRequest(body);
        test::LoopbackClient client(coordinator.localListeningPort().value_or(0), from);
        // Sends only the first half, so the receiver is mid-request while the test vouches, checks
        // progress, or changes the pairing.
        QVERIFY(client.write(QByteArrayView(request).first(request.size() / 2)));
        // Pings from the stranger's own address on a second connection while its request is still
        // half sent.
        if (sender == u"vouched meanwhile"_qs)
            QVERIFY(fixture.pingFrom(from, u"Pixel 8"_qs));
        // For announced large rows, at least one progress report must come before the second half,
        // and background work must already be held.
        if (scenario != u"small"_qs && events.startsWith(u"started"_qs)) {
            QTRY_VERIFY(!progress.isEmpty());
            QVERIFY(coordinator.foregroundActivity().isHeld());
        }
        if (scenario == u"stops"_qs) {
            // Closing mid-request is the sender stopping, which must end in failed.
            client.close();
        } else {
            // A replaced receiver closes its connections; a stopped one serves them to the end.
            if (scenario == u"replaced"_qs)
                coordinator.regeneratePairing();
            // After unpair the receiver serves the request to the end, but the envelope no longer
            // opens under any pairing.
            if (scenario == u"unpaired"_qs)
                coordinator.unpair();
            const bool written = client.write(QByteArrayView(request).sliced(request.size() / 2));
            QVERIFY(written || scenario == u"replaced"_qs);
            // Waits for the reply and the close, so the receiver has read everything it is going
            // to read.
            client.readUntilClosed();
        }
        // Whatever the receiver handed over before a later ping has been dealt with once
        // that ping has.
        if (events.isEmpty())
            QVERIFY(fixture.pingFrom("127.0.0.1", u"Settled"_qs));
        // 20 seconds allows for the 2 MiB request being read, opened and applied.
        QTRY_COMPARE_WITH_TIMEOUT(seen.join(u' '), events, 20000);
        // The bar only moves forward, and a handoff that arrives shows all its bytes first.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.isEmpty(), !events.contains(u"progressed"_qs));
        // The last report of a landed transfer equals the body size, not the size of the whole
        // HTTP request with its headers.
        if (scenario == u"lands"_qs && !progress.isEmpty())
            QCOMPARE(progress.last(), qint64(body.size()));
        // Background work is held at the moment of arrival exactly when an arrival is expected.
        QCOMPARE(heldOnArrival, events.contains(u"arrived"_qs));
        // However it ended, nothing holds background work back any longer.
        QTRY_VERIFY(!coordinator.foregroundActivity().isHeld());
        // 100 ms for any stray event, after which the line must be unchanged.
        QTest::qWait(100);
        QCOMPARE(seen.join(u' '), events); // nothing after the end
    }

    // Envelopes that fail to open, plaintext that is not UTF-8, an unusable stored key and an
    // unpaired coordinator are each dropped or defused.
    void payloadsThatDoNotOpenAreDropped()
    {
        CoordinatorFixture fixture;
        PairingConfig stranger = createPairing(u"x"_qs, u"y"_qs);
        const auto forged = sealFor(stranger, {.kind = HandoffKind::text, .plaintext = "evil"});
        // The stranger's key does not open the envelope, so no item is made.
        QVERIFY(!fixture.coordinator->handleIncoming(forged, TransportChannel::localWifi));
        // A payload that does not open spends nothing: the genuine message with its id
        // still arrives.
        const auto genuine =
            fixture.seal({.kind = HandoffKind::text, .plaintext = "good", .id = forged.id});
        // The genuine message reuses the forged id and still arrives, because a failed open
        // recorded nothing.
        QVERIFY(fixture.coordinator->handleIncoming(genuine, TransportChannel::localWifi));

        // Text that is not UTF-8 becomes an empty item and leaves the clipboard alone.
        ClipboardService::copyText(u"before"_qs);
        // These bytes are not valid UTF-8.
        const auto binary = fixture.seal({.kind = HandoffKind::text, .plaintext = "\xff\xfe\x80"});
        const auto item = fixture.coordinator->handleIncoming(binary, TransportChannel::localWifi);
        QVERIFY(item);
        // The item keeps an empty string as its text instead of no text.
        QCOMPARE(item->text, std::optional(QString()));
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(u"before"_qs));

        // A stored key that is not base64 opens nothing.
        PairingConfig broken = fixture.config();
        broken.pairingKeyB64 = u"not base64!"_qs;
        const auto sealedWithOld = fixture.seal({.kind = HandoffKind::text, .plaintext = "a"});
        QVERIFY(PairingStore(fixture.dataDir()).save(broken));
        fixture.create();
        QVERIFY(!fixture.coordinator->handleIncoming(sealedWithOld, TransportChannel::localWifi));

        // Unpaired: everything is dropped.
        fixture.coordinator->regeneratePairing();
        const auto late = fixture.seal({.kind = HandoffKind::text, .plaintext = "late"});
        fixture.coordinator->unpair();
        QVERIFY(!fixture.coordinator->handleIncoming(late, TransportChannel::localWifi));
        QCOMPARE(fixture.coordinator->recentItems().size(), 0);
    }

    // With auto-copy off, items are still recorded and the status still follows the channel; only
    // the clipboard is left alone.
    void autoCopyOffStillRecordsEverything()
    {
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        ClipboardService::copyText(u"untouched"_qs);
        const auto otp = fixture.seal({.kind = HandoffKind::otp, .plaintext = "493817"});
        // A one-time code from the relay is recorded as an item.
        QVERIFY(fixture.coordinator->handleIncoming(otp, TransportChannel::cloudRelay));
        const auto image = fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes()});
        // A photo from the relay is recorded as an item too.
        QVERIFY(fixture.coordinator->handleIncoming(image, TransportChannel::cloudRelay));
        QCOMPARE(fixture.arrived.size(), 2);
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::cloudRelay);
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(u"untouched"_qs));

        // With it on, a one-time code is copied with the hint that keeps it out of histories.
        fixture.coordinator->setAutoCopyToClipboard(true);
        const auto code = fixture.seal({.kind = HandoffKind::otp, .plaintext = "111222"});
        QVERIFY(fixture.coordinator->handleIncoming(code, TransportChannel::cloudRelay));
        // The code is offered under this extra clipboard target, and its content must be "secret".
        const auto hint = test::readWithXclip(u"x-kde-passwordManagerHint"_qs);
        QVERIFY2(hint.ok, qPrintable(hint.failure));
        QCOMPARE(hint.bytes, QByteArray("secret"));
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(u"111222"_qs));
    }

    void copiesAreReportedOnceReadBack_data()
    {
        // The kind is stored as an int and cast back when the envelope is sealed.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<bool>("onClipboard");

        QTest::newRow("text") << int(HandoffKind::text) << QByteArray("read me back") << true;
        QTest::newRow("code") << int(HandoffKind::otp) << QByteArray("735102") << true;
        // A photo counts as copied as well.
        QTest::newRow("image") << int(HandoffKind::photo) << pngBytes() << true;
        // Text that is not UTF-8 is not copied, and said so.
        QTest::newRow("not UTF-8") << int(HandoffKind::text) << QByteArray("\xff\xfe\x80") << false;
    }

    // Each arrival is followed by one arrivalCopyChecked, carrying the id and whether the copy was
    // found on the clipboard. It comes after the item callback.
    void copiesAreReportedOnceReadBack()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, plaintext);
        QFETCH(bool, onClipboard);
        CoordinatorFixture fixture;
        // Counts arrivalCopyChecked signals; each carries the envelope id and whether the copy was
        // found on the clipboard.
        QSignalSpy checked(fixture.coordinator.get(), &HandoffCoordinator::arrivalCopyChecked);
        bool arrivedFirst = false;
        // arrivedFirst is true only if no check signal had come before the item callback ran.
        fixture.coordinator->setOnItemArrived(
            [&](const HandoffItem&) { arrivedFirst = checked.isEmpty(); });

        const auto envelope =
            fixture.seal({.kind = static_cast<HandoffKind>(kind), .plaintext = plaintext});
        QVERIFY(fixture.coordinator->handleIncoming(envelope, TransportChannel::localWifi));

        // The check reads the clipboard back, which can take a while, hence 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        QVERIFY(arrivedFirst);
        QCOMPARE(checked.first().at(0).toString(), envelope.id);
        QCOMPARE(checked.first().at(1).toBool(), onClipboard);
    }

    // History keeps the 15 newest items, and the seen-id filter keeps the 200 newest ids.
    void historyAndDuplicateFilterStayBounded()
    {
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        QStringList ids;
        // Sixteen texts, one more than the history holds.
        for (int i = 0; i < 16; ++i) {
            const auto envelope =
                fixture.seal({.kind = HandoffKind::text, .plaintext = QByteArray::number(i)});
            // ids is newest first, matching the order of recentItems.
            ids.prepend(envelope.id);
            QVERIFY(fixture.coordinator->handleIncoming(envelope, TransportChannel::localWifi));
        }
        QStringList shown;
        for (const auto& item : fixture.coordinator->recentItems())
            shown << item.id;
        // Only the 15 newest are shown; the first text, ids.last(), has dropped out.
        QCOMPARE(shown, ids.first(15));

        // 184 more ids make 200; the 201st pushes out the oldest, and only that one.
        for (int i = 0; i < 185; ++i) {
            const auto pong = fixture.seal({.kind = HandoffKind::pong, .plaintext = "p"});
            QVERIFY(!fixture.coordinator->handleIncoming(pong, TransportChannel::localWifi));
        }
        // The oldest id, from text number 0, is accepted again as new.
        const QString oldest = ids.last();
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "again", .id = oldest}),
            TransportChannel::localWifi));
        // ids.at(5) is text number 10, still among the 200 newest ids, so it is dropped as a
        // duplicate.
        QVERIFY(!fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "again", .id = ids.at(5)}),
            TransportChannel::localWifi));
    }

    // removeItem drops every history entry with the item's id but leaves its file in the cache.
    void removeItemTakesEveryEntryWithItsIdAndKeepsTheFile()
    {
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const QString id = newIdentifier();
        const auto first = fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes(), .id = id}),
            TransportChannel::localWifi);
        QVERIFY(first);
        // The seen ids are forgotten, so the same id can arrive a second time and give two history
        // entries with one id.
        fixture.coordinator->regeneratePairing(); // forgets seen ids
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "other"}),
            TransportChannel::localWifi));
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "same id", .id = id}),
            TransportChannel::localWifi));
        QCOMPARE(fixture.coordinator->recentItems().size(), 3);

        QSignalSpy changes(fixture.coordinator.get(), &HandoffCoordinator::changed);
        // Both entries with the photo's id go, leaving only "other".
        fixture.coordinator->removeItem(*first);
        QCOMPARE(fixture.coordinator->recentItems().size(), 1);
        QCOMPARE(fixture.coordinator->recentItems().first().text, std::optional(u"other"_qs));
        // The cached image is still on disk after its item is removed.
        QVERIFY(QFile::exists(*first->localFilePath));
        // Removing an item that is no longer there still emits changed, so the count ends at 2 for
        // two calls.
        fixture.coordinator->removeItem(*first); // not there: unchanged, still notified
        QCOMPARE(fixture.coordinator->recentItems().size(), 1);
        QCOMPARE(changes.count(), 2);
    }

    // A new pairing gets new ids and a new key but keeps the desktop name and the history. The
    // local announcement and the relay inbox both follow it.
    void regeneratePairingMovesBothTransports()
    {
        CoordinatorFixture fixture;
        const PairingConfig before = fixture.config();
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "kept"}),
            TransportChannel::cloudRelay));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() > 0, 10000);

        fixture.coordinator->regeneratePairing();
        const PairingConfig after = fixture.config();
        // Pair id, desktop id and key all change, and the new pairing is saved.
        QVERIFY(after.pairId != before.pairId);
        QVERIFY(after.macId != before.macId);
        QVERIFY(after.pairingKeyB64 != before.pairingKeyB64);
        QCOMPARE(after.macName, before.macName);
        QCOMPARE(PairingStore(fixture.dataDir()).load(), std::optional(after));
        // Regenerating puts the status back to localReady.
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::localReady);
        // The history survives the new pairing.
        QCOMPARE(fixture.coordinator->recentItems().size(), 1);

        // The local network sees the new fingerprint.
        QList<test::Advertisement> ads;
        // Browses mDNS until an advertisement under the desktop name carries the new pairing's
        // hash and the listening port. Announcements can take a while to show, hence 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ads = test::browseNamed(after.macName);
                return std::any_of(ads.begin(), ads.end(), [&](const auto& ad) {
                    return ad.txt.value(u"pairHash"_qs) == pairHashOf(after) &&
                           ad.port == fixture.coordinator->localListeningPort();
                });
            }(),
            60000);

        // The relay follows the new pair's inbox.
        const auto envelope = fixture.seal({.kind = HandoffKind::text, .plaintext = "new pair"});
        // The relay keeps messages in the inbox, so this may be written before the new stream
        // opens.
        QVERIFY(fixture.putRelay(envelope)); // waits in the inbox if the stream is not open yet
        // The second arrival is the one put into the new pair's inbox.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.arrived.size(), 2, 15000);
        QCOMPARE(fixture.arrived.last().text, std::optional(u"new pair"_qs));
    }

    // On waking, the relay's stream is opened anew at once and the service is announced
    // again under the same name and port.
    void resumeAfterSleepReconnectsAndAnnouncesAgain()
    {
        CoordinatorFixture fixture;
        // Counts the event-stream GET requests in the emulator's request log, one per stream the
        // coordinator opened.
        const auto streamsRequested = [&fixture] {
            int streams = 0;
            for (const QJsonValue& value : fixture.emulator.requests()) {
                const QJsonObject entry = value.toObject();
                streams += entry[u"method"_qs].toString() == u"GET"_qs &&
                           entry[u"accept"_qs].toString().contains(u"event-stream"_qs);
            }
            return streams;
        };
        // Exactly one stream at the start, and exactly one requested so far.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.emulator.openStreams() == 1, 10000);
        QCOMPARE(streamsRequested(), 1);
        const QString name = fixture.config().macName;
        // True while an advertisement under the current name carries the current pairing hash and
        // port.
        const auto announced = [&] {
            const QList<test::Advertisement> ads = test::browseNamed(name);
            return std::any_of(ads.begin(), ads.end(), [&](const test::Advertisement& ad) {
                return ad.txt.value(u"pairHash"_qs) == pairHashOf(fixture.config()) &&
                       ad.port == fixture.coordinator->localListeningPort();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(announced(), 60000);

        // Must request a second stream, and the open count returns to 1, so the old stream is
        // gone. The service is then announced again.
        fixture.coordinator->resumeAfterSleep();
        QTRY_COMPARE_WITH_TIMEOUT(streamsRequested(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.emulator.openStreams(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(announced(), 60000);
        const auto envelope = fixture.seal({.kind = HandoffKind::text, .plaintext = "awake"});
        // The reopened stream still delivers.
        QVERIFY(fixture.putRelay(envelope));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.arrived.size(), 1, 15000);
    }

    // unpair removes the pairing file, closes the listener and sets the status to unpaired, but
    // keeps the history.
    void unpairDeletesTheFileAndKeepsHistory()
    {
        CoordinatorFixture fixture;
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "kept"}),
            TransportChannel::localWifi));
        // The port is taken before unpairing, because localListeningPort is read here while it
        // still has a value.
        const quint16 port = *fixture.coordinator->localListeningPort();
        fixture.coordinator->unpair();
        QVERIFY(!fixture.coordinator->config());
        QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::unpaired);
        QVERIFY(!QFile::exists(QDir(fixture.dataDir()).filePath(u"pairing.json"_qs)));
        QCOMPARE(fixture.coordinator->recentItems().size(), 1);
        // A fresh connection to the old port fails, so the listener is closed.
        QVERIFY(!test::LoopbackClient(port).isConnected());
    }

    // Envelopes admitted and being opened when the pairing is removed or replaced change
    // nothing once opened: no item, no clipboard, no phone name, no image left behind.
    void pairingReplacedWhileOpeningDropsTheEffects_data()
    {
        // true means regeneratePairing, false means unpair.
        QTest::addColumn<bool>("rotate"); // regeneratePairing, else unpair
        QTest::newRow("unpair") << false;
        QTest::newRow("rotate") << true;
    }
    void pairingReplacedWhileOpeningDropsTheEffects()
    {
        QFETCH(bool, rotate);
        CoordinatorFixture fixture;
        // Collects this log category's messages, so each dropped envelope can be counted.
        const test::LogCapture log("vellumtide.coordinator");
        ClipboardService::copyText(u"before"_qs);
        const QList<WireEnvelope> envelopes{
            fixture.seal({.kind = HandoffKind::ping, .plaintext = "Pixel 8"}),
            fixture.seal({.kind = HandoffKind::text, .plaintext = "stale"}),
            fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes()}),
        };
        // Each post is answered once the receiver has admitted it. Its hand-over to the
        // coordinator is then queued on this thread.
        for (const WireEnvelope& envelope : envelopes)
            QVERIFY(fixture.postLocal(envelope));
        // The receiver's hand-overs are queued here: admit them all, then replace the
        // pairing before any opened envelope comes back (those are posted later and wait).
        QCoreApplication::sendPostedEvents(fixture.coordinator.get(), QEvent::MetaCall);
        if (rotate)
            fixture.coordinator->regeneratePairing();
        else
            fixture.coordinator->unpair();

        // Expects one log line per envelope: the ping, the text and the photo.
        const QString dropped = u"opened under a pairing since replaced"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(log.count(dropped), int(envelopes.size()), 15000);
        QVERIFY(fixture.arrived.isEmpty());
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(u"before"_qs));
        // The photo's image must not be left in the cache.
        QVERIFY(!QFile::exists(QDir(fixture.cacheDir()).filePath(envelopes[2].id + u".png"_qs)));
        if (rotate) {
            // The ping was dropped, so the new pairing has no phone name. A fresh envelope under
            // the new key arrives as the only item.
            QVERIFY(!fixture.config().pairedPhoneName);
            QCOMPARE(PairingStore(fixture.dataDir()).load(), fixture.coordinator->config());
            const auto fresh = fixture.seal({.kind = HandoffKind::text, .plaintext = "fresh"});
            QVERIFY(fixture.postLocal(fresh));
            QTRY_COMPARE(fixture.arrived.size(), 1);
            QCOMPARE(fixture.arrived[0].id, fresh.id);
        } else {
            // After unpair, neither memory nor disk holds a pairing.
            QVERIFY(!fixture.coordinator->config());
            QVERIFY(!PairingStore(fixture.dataDir()).load());
            QCOMPARE(fixture.coordinator->connectionStatus(), ConnectionStatus::unpaired);
        }
    }

    // An envelope that does not open spends no id: a keyless peer sending the phone's id
    // first does not suppress the phone's message. Two copies of a message opened side by
    // side still make one item.
    void onlyOpenedEnvelopesSpendTheirId()
    {
        // The forged envelope reuses the genuine id and is posted first, followed by the genuine
        // one twice and then a later text.
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const test::LogCapture log("vellumtide.coordinator");
        const auto genuine = fixture.seal({.kind = HandoffKind::photo, .plaintext = pngBytes()});
        const PairingConfig stranger = createPairing(u"x"_qs, u"y"_qs);
        const auto forged =
            sealFor(stranger, {.kind = HandoffKind::photo, .plaintext = "evil", .id = genuine.id});
        const auto after = fixture.seal({.kind = HandoffKind::text, .plaintext = "after"});
        // Posts in order: forged, genuine twice, then after.
        for (const WireEnvelope* envelope : {&forged, &genuine, &genuine, &after})
            QVERIFY(fixture.postLocal(*envelope));

        // The forged one fails and records nothing, the first genuine copy arrives, the second is
        // dropped as a duplicate, and "after" arrives.
        QTRY_COMPARE(fixture.arrived.size(), 2);
        QCOMPARE(fixture.arrived[0].id, genuine.id);
        QCOMPARE(fileBytes(*fixture.arrived[0].localFilePath), pngBytes());
        QCOMPARE(fixture.arrived[1].id, after.id);
        // Only the forged envelope logs "did not open"; the duplicate opened too.
        QCOMPARE(log.count(u"did not open"_qs), 1);
        // The copy that came second opened too, and was dropped without touching the file.
        QVERIFY(QFile::exists(*fixture.arrived[0].localFilePath));
        // The same envelope through the relay is dropped as well.
        QVERIFY(!fixture.coordinator->handleIncoming(genuine, TransportChannel::cloudRelay));
        QCOMPARE(fixture.arrived.size(), 2);
    }

    // A captured envelope sent again is dropped by its nonce, whatever id it carries, after
    // any number of envelopes that do not open, and after a restart.
    void replaysAreDroppedByTheirNonce()
    {
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const auto captured = fixture.seal({.kind = HandoffKind::text, .plaintext = "once"});
        QVERIFY(fixture.coordinator->handleIncoming(captured, TransportChannel::localWifi));

        const PairingConfig stranger = createPairing(u"x"_qs, u"y"_qs);
        // maxSeenMessageIDs+50 envelopes that fail to open, more than the id filter holds. None of
        // them evicts anything.
        for (int i = 0; i < HandoffCoordinator::maxSeenMessageIDs + 50; ++i) {
            const auto keyless = sealFor(stranger, {.kind = HandoffKind::text, .plaintext = "x"});
            QVERIFY(!fixture.coordinator->handleIncoming(keyless, TransportChannel::localWifi));
        }
        QVERIFY(!fixture.coordinator->handleIncoming(captured, TransportChannel::localWifi));
        WireEnvelope renamed = captured;
        renamed.id = newIdentifier();
        // A new id does not help, because the nonce is the same.
        QVERIFY(!fixture.coordinator->handleIncoming(renamed, TransportChannel::localWifi));
        // Opened ids still push each other out, nonces stay: the first id is free again
        // after 200 more opened envelopes, its nonce is not.
        for (int i = 0; i < HandoffCoordinator::maxSeenMessageIDs; ++i) {
            const auto pong = fixture.seal({.kind = HandoffKind::pong, .plaintext = "p"});
            QVERIFY(!fixture.coordinator->handleIncoming(pong, TransportChannel::localWifi));
        }
        QVERIFY(!fixture.coordinator->handleIncoming(captured, TransportChannel::localWifi));
        QCOMPARE(fixture.arrived.size(), 1);

        // create() restarts the coordinator, and the nonce file written to the cache is read back.
        fixture.create(); // a restart: ids are forgotten, nonces are kept in the cache folder
        fixture.arrived.clear();
        QVERIFY(QFile::exists(QDir(fixture.cacheDir()).filePath(u".opened-nonces"_qs)));
        fixture.coordinator->setAutoCopyToClipboard(false);
        QVERIFY(!fixture.coordinator->handleIncoming(captured, TransportChannel::localWifi));
        renamed.id = newIdentifier();
        // The renamed replay is accepted at the HTTP level, but it makes no item; only "fresh"
        // arrives.
        QVERIFY(fixture.postLocal(renamed));
        const auto fresh = fixture.seal({.kind = HandoffKind::text, .plaintext = "fresh"});
        QVERIFY(fixture.postLocal(fresh));
        QTRY_COMPARE(fixture.arrived.size(), 1);
        QCOMPARE(fixture.arrived[0].id, fresh.id);
    }

    // The nonces of opened envelopes are remembered for a month or the last 250,000,
    // whichever is more, also across a restart; only beyond both may one be forgotten.
    void replayIsDroppedLongAfterItsNonceOpened_data()
    {
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<int>("later");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("restart 29 days later") << 29 << 5 << true;
        QTest::newRow("200,000 later envelopes") << 0 << 200'000 << true;
        QTest::newRow("40 days old, 200,000 later") << 40 << 200'000 << true;
        QTest::newRow("40 days old, 250,000 later") << 40 << 250'000 << false;
    }
    // Writes a nonce file by hand in the on-disk layout, then restarts and checks whether the
    // captured envelope is refused.
    void replayIsDroppedLongAfterItsNonceOpened()
    {
        QFETCH(int, ageDays);
        QFETCH(int, later);
        QFETCH(bool, dropped);
        CoordinatorFixture fixture;
        const auto captured = fixture.seal({.kind = HandoffKind::text, .plaintext = "once"});

        // The file as a desktop that opened it `ageDays` ago, and `later` more since, left it.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // qint64 keeps the product in 64 bits: 40 days is 3,456,000,000 ms, which is more than int
        // can hold.
        const qint64 openedAt = now - qint64(ageDays) * 24 * 3600 * 1000;
        // The file starts with this 8-byte header, followed by the records.
        QByteArray file("VTNONCE1");
        // Each record is the nonce's bytes followed by the time in milliseconds as 8 little-endian
        // bytes; a 12-byte nonce gives 20 bytes.
        const auto record = [&file](const QByteArray& nonce, qint64 at) {
            char time[8];
            qToLittleEndian(at, time);
            file.append(nonce).append(time, 8);
        };
        // The captured nonce is written first, so it is the oldest record.
        record(QByteArray::fromBase64(captured.nonceB64), openedAt);
        // A fixed seed of 7 makes the filler nonces the same on every run.
        QRandomGenerator random(7);
        for (int i = 0; i < later; ++i) {
            QByteArray nonce(12, Qt::Uninitialized);
            // Fills the 12 bytes as three 32-bit words.
            random.fillRange(reinterpret_cast<quint32*>(nonce.data()), 3);
            // One millisecond newer than the captured record, so every filler record counts as
            // later.
            record(nonce, openedAt + 1);
        }
        // Written straight into the cache folder before the restart reads it.
        QVERIFY(
            OpenedNonceStore::write(QDir(fixture.cacheDir()).filePath(u".opened-nonces"_qs), file));

        fixture.create(); // a restart
        fixture.coordinator->setAutoCopyToClipboard(false);
        // No item means the replay was dropped.
        QCOMPARE(!fixture.coordinator->handleIncoming(captured, TransportChannel::localWifi),
                 dropped);
    }

    // Each opened envelope adds one record to the nonce file instead of rewriting it.
    void openedNonceFileGrowsByOneRecordPerEnvelope()
    {
        CoordinatorFixture fixture;
        fixture.coordinator->setAutoCopyToClipboard(false);
        const QString path = QDir(fixture.cacheDir()).filePath(u".opened-nonces"_qs);
        QVERIFY(fixture.coordinator->handleIncoming(
            fixture.seal({.kind = HandoffKind::text, .plaintext = "first"}),
            TransportChannel::localWifi));
        // The 8-byte header plus one 20-byte record.
        QTRY_COMPARE(QFileInfo(path).size(), 8 + 20);
        // A second name for the file sees every append; a rewrite would leave it behind.
        const QString link = path + u".link"_qs;
        // A hard link names the same file. Appends show through both names, while writing a new
        // file and renaming it over the path would leave the link at the old size.
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) ==
                0);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(fixture.coordinator->handleIncoming(
                fixture.seal({.kind = HandoffKind::text, .plaintext = "more"}),
                TransportChannel::localWifi));
        }
        // Six records after the header, 128 bytes, through both names.
        QTRY_COMPARE(QFileInfo(path).size(), 8 + 6 * 20);
        QCOMPARE(QFileInfo(link).size(), 8 + 6 * 20);
    }

    void sendClipboardToPhone_data()
    {
        QTest::addColumn<QByteArray>("clipboard");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<HandoffKind>("kind");
        // Blanks and the newline around the link are trimmed.
        QTest::newRow("link in blanks") << QByteArray("  https://example.org/path?q=1 \n")
                                        << u"https://example.org/path?q=1"_qs << HandoffKind::link;
        QTest::newRow("http link")
            << QByteArray("http://host") << u"http://host"_qs << HandoffKind::link;
        // A scheme in capitals is not taken as a link.
        QTest::newRow("scheme in capitals")
            << QByteArray("HTTPS://EXAMPLE.ORG") << u"HTTPS://EXAMPLE.ORG"_qs << HandoffKind::text;
        // A host without a scheme is text.
        QTest::newRow("host without scheme")
            << QByteArray("example.org") << u"example.org"_qs << HandoffKind::text;
        QTest::newRow("words") << QByteArray("Grüße") << u"Grüße"_qs << HandoffKind::text;
    }
    void sendClipboardToPhone()
    {
        QFETCH(QByteArray, clipboard);
        QFETCH(QString, sent);
        QFETCH(HandoffKind, kind);
        CoordinatorFixture fixture;
        // Another X client owns the clipboard and offers the text, as an outside program would.
        test::OutsideClipboardOwner owner(clipboard);
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));

        // Returns a future whose result is either the text sent or an error.
        auto future = fixture.coordinator->sendClipboardToPhone();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 15000);
        const auto result = future.result();
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description));
        QCOMPARE(*result, sent);

        // The message goes to the phone's inbox, pairs/<pair>/inbox/android, as exactly one entry
        // keyed by its envelope id.
        const QJsonObject inbox =
            fixture.relayValue(u"pairs/%1/inbox/android"_qs.arg(fixture.config().pairId))
                .toObject();
        QCOMPARE(inbox.size(), 1);
        const QByteArray json = QJsonDocument(inbox.begin()->toObject()).toJson();
        const auto envelope = WireEnvelope::fromJson(json);
        QVERIFY(envelope);
        QCOMPARE(envelope->id, inbox.begin().key());
        QCOMPARE(envelope->kind, kind);
        QCOMPARE(envelope->senderId, fixture.config().macId);
        // Decrypting with the pairing key must give back the text sent.
        const auto plaintext = CryptoBox::decrypt(envelope->nonceB64, envelope->ciphertextB64,
                                                  *pairingKeyOf(fixture.config()));
        QVERIFY(plaintext);
        QCOMPARE(QString::fromUtf8(*plaintext), sent);
        // Sending adds nothing to the local history.
        QVERIFY(fixture.coordinator->recentItems().isEmpty());
    }

    void sendClipboardToPhoneRefusals()
    {
        CoordinatorFixture fixture;
        // Turns each outcome into an Error so it can be compared: a timeout becomes code -1 and a
        // success becomes code 0, both of which differ from the expected errors.
        const auto failure = [&] {
            auto future = fixture.coordinator->sendClipboardToPhone();
            if (!QTest::qWaitFor([&] { return future.isFinished(); }, 15000))
                return Error{u"test"_qs, -1, u"did not finish"_qs};
            const auto result = future.result();
            return result ? Error{u"test"_qs, 0, u"succeeded"_qs} : result.error();
        };
        // Code 1 is the empty-clipboard refusal, code 2 the not-paired one.
        const Error empty{u"Vellumtide"_qs, 1, u"Clipboard has no text or link."_qs};
        const Error unpaired{u"Vellumtide"_qs, 2, u"Not paired yet."_qs};
        {
            test::OutsideClipboardOwner owner(" \n\t ");
            QVERIFY(owner.waitUntilOffered());
            QCOMPARE(failure(), empty);
        }
        {
            // A clipboard holding only an image has no text, so it gets the same refusal as
            // whitespace.
            test::OutsideClipboardOwner owner(pngBytes(), u"image/png"_qs);
            QVERIFY(owner.waitUntilOffered());
            QCOMPARE(failure(), empty);
        }
        // The pair id is kept so the old inbox can be checked after unpairing.
        const QString pairId = fixture.config().pairId;
        fixture.coordinator->unpair();
        {
            test::OutsideClipboardOwner owner("https://example.org");
            QVERIFY(owner.waitUntilOffered());
            QCOMPARE(failure(), unpaired);
        }
        {
            test::OutsideClipboardOwner owner("   ");
            QVERIFY(owner.waitUntilOffered());
            // Whitespace while unpaired gets the empty-clipboard error, not the unpaired one.
            QCOMPARE(failure(), empty); // the empty clipboard is reported first
        }
        // None of the refusals wrote anything to the phone's inbox.
        QVERIFY(fixture.relayValue(u"pairs/%1/inbox/android"_qs.arg(pairId)).isUndefined());
    }

    void keyThatIsNotAKeyFailsTheSend()
    {
        CoordinatorFixture fixture;
        PairingConfig broken = fixture.config();
        // The key decodes, but to the wrong length for AES-256.
        broken.pairingKeyB64 = u"c2hvcnQ="_qs; // base64 of five bytes
        QVERIFY(PairingStore(fixture.dataDir()).save(broken));
        fixture.create();
        test::OutsideClipboardOwner owner("hello");
        QVERIFY(owner.waitUntilOffered());
        auto future = fixture.coordinator->sendClipboardToPhone();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 15000);
        QVERIFY(!future.result());
        // The send fails with the crypto error's description.
        QCOMPARE(future.result().error().description, u"AES-256 key must be 32 bytes."_qs);
    }

    // A port held by another socket leaves the coordinator offline with no listener. With the port
    // free, the same setting listens on exactly that port.
    void takenPortLeavesTheStatusOfflineAndAFreeOneIsUsed()
    {
        QTemporaryDir folder;
        // Listening on port 0 gets a free port from the system, which this socket then holds.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const quint16 port = squatter.serverPort();
        // An empty API key keeps the relay off, so only the local listener is tested. Port 9 is
        // not contacted at all.
        const auto coordinatorOn = [&](quint16 localPort) {
            return std::make_unique<HandoffCoordinator>(PairingStore(folder.filePath(u"data"_qs)),
                                                        CacheManager(folder.filePath(u"cache"_qs)),
                                                        u"http://127.0.0.1:9"_qs, QString(),
                                                        TransportSettings{.localPort = localPort});
        };

        // The bind failure is logged as a warning, and the relay being off as info. Both are
        // expected.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^cannot listen on port %1: bind: "_qs.arg(port)));
        QTest::ignoreMessage(QtInfoMsg, "relay off: the pairing has no Firebase web API key");
        auto taken = coordinatorOn(port);
        QCOMPARE(taken->connectionStatus(), ConnectionStatus::offline);
        QCOMPARE(taken->localListeningPort(), std::nullopt);
        // The first coordinator is destroyed before the second is built over the same folders.
        taken.reset();

        squatter.close();
        QTest::ignoreMessage(QtInfoMsg, "relay off: the pairing has no Firebase web API key");
        const auto fixed = coordinatorOn(port);
        QCOMPARE(fixed->localListeningPort(), std::optional(port));
        QCOMPARE(fixed->connectionStatus(), ConnectionStatus::localReady);
        // Only plaintext is set; the other seal fields take their defaults.
        const auto envelope = sealFor(*fixed->config(), {.plaintext = "on a fixed port"});
        test::LoopbackClient client(port);
        QVERIFY(client.write(test::httpRequest(envelope.toJson())));
        // The fixed port accepts an envelope from the pairing that was just created.
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
    }

    // With no API key, the relay stays off entirely: no request names that pairing.
    void relayStaysOffWithoutAnApiKey()
    {
        // An emulator of its own, so its request log holds only this test's traffic.
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QTemporaryDir folder;
        // The two coordinators use separate data folders and therefore separate pairings, but
        // share one cache folder.
        const auto coordinatorWith = [&](const QString& key, const QString& name) {
            return std::make_unique<HandoffCoordinator>(
                PairingStore(folder.filePath(name)), CacheManager(folder.filePath(u"cache"_qs)),
                emulator.baseUrl().toString(), key,
                TransportSettings{.authBaseUrl = emulator.baseUrl().toString(),
                                  .relayRetryPause = 50ms});
        };
        QTest::ignoreMessage(QtInfoMsg, "relay off: the pairing has no Firebase web API key");
        const auto keyless = coordinatorWith(QString(), u"keyless"_qs);
        // The missing key is recorded in the pairing as empty.
        QVERIFY(keyless->config()->firebaseApiKey.isEmpty());

        // A keyed coordinator on the same relay gets as far as following its inbox; by then a
        // relay loop of the keyless one would have tried to sign up many times over.
        const auto keyed = coordinatorWith(apiKey, u"keyed"_qs);
        // The single open stream belongs to the keyed coordinator.
        QTRY_VERIFY_WITH_TIMEOUT(emulator.openStreams() == 1, 15000);
        // No request anywhere names the keyless pair, and every sign-up request carries the keyed
        // coordinator's key.
        for (const QJsonValue& request : emulator.requests()) {
            const QJsonObject fields = request.toObject();
            QVERIFY2(!fields.value(u"path"_qs).toString().contains(keyless->config()->pairId),
                     qPrintable(fields.value(u"path"_qs).toString()));
            if (fields.value(u"path"_qs).toString().contains(u"signUp"_qs))
                QVERIFY2(fields.value(u"query"_qs).toString().contains(apiKey),
                         qPrintable(fields.value(u"query"_qs).toString()));
        }
        // The keyless coordinator still serves locally.
        QCOMPARE(keyless->connectionStatus(), ConnectionStatus::localReady);
    }
};

// Runs the slots in declaration order, each _data function before its test.
QTEST_MAIN(TestHandoffCoordinator)
#include "tst_handoffcoordinator.moc"
