/*
 * Tests the phone command-line tool end to end by running it as a child process against a full
 * desktop HandoffCoordinator, a bare LocalReceiver or a relay emulator process, and then checking
 * its exit code, its stdout and stderr, and what arrived. Helpers build the input files the tool
 * reads: PNG and JPEG samples, QR codes of pairing JSON, and fake screenshots. PhoneFixture gives
 * each test its own temporary state folder, passed to every run with --state, and most tests pair
 * quietly before they send. Receivers and desktops must be running before the tool is run, and
 * anything they deliver reaches the test only through the event loop, so checks on it use the
 * QTRY_ macros.
 */
#include "coordination/HandoffCoordinator.h"
#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"
#include "support/PhoneToolRun.h"
#include "support/RelayEmulatorProcess.h"
#include "transport/LocalReceiver.h"
#include "transport/RealtimeRelayClient.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <qrencode.h>

#include <sys/stat.h>

#include <memory>

using namespace vellumtide;
using namespace std::chrono_literals;
using devkit::RelayEmulatorProcess;
using ToolRun = test::PhoneToolRun;

namespace {

const QString apiKey = u"test-api-key"_qs;
const QString phoneName = u"Test Phone \u260E"_qs;

// Encodes the image as PNG into memory through a QBuffer that writes into the returned array. The
// result of save is not checked, so callers write or compare whatever bytes came out.
QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a fixed 48x32 gradient whose channels stay below 256 (x*5 is at most 235 and y*7 at most
// 217). For example, pixel (10, 3) gets qRgb(50, 21, 30). Every call produces the same image, so a
// data row can call it once for the file content and once for the expected plaintext.
QByteArray samplePng()
{
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 7, (x * y) % 256));
    return pngOf(image);
}

// Builds a solid 64x40 image and encodes it as JPEG. A data row calls this twice, once for the
// file and once for the expected plaintext, so the test relies on equal input giving equal bytes.
QByteArray sampleJpeg()
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(qRgb(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The QR code of `payload` as the pairing page draws it: byte mode, level M, the smallest
// version, 8 px per module, with a white quiet zone of four modules.
QImage qrImage(const QByteArray& payload)
{
    // The unique_ptr frees the QRcode with QRcode_free on every return path. Version 0 lets
    // libqrencode pick the smallest version that fits. A null result, for example when the payload
    // is too large, becomes a null QImage, which pairsAndAnnouncesItself checks for.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(payload.size()),
                          reinterpret_cast<const unsigned char*>(payload.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    constexpr int modulePixels = 8;
    constexpr int quietModules = 4;
    // Each side is the module count plus a quiet zone of four modules on both sides, scaled by 8.
    // For example, a 25-module code gives (25 + 8) * 8 = 264 pixels.
    const int side = (code->width + 2 * quietModules) * modulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // libqrencode marks a dark module with the lowest bit of each data byte. The other
            // bits are ignored here.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quietModules) * modulePixels,
                                 (y + quietModules) * modulePixels, modulePixels, modulePixels,
                                 Qt::black);
        }
    }
    return image;
}

// A whole screen with the code on a window among other things, as a screenshot shows it.
QImage screenshotShowing(const QImage& code)
{
    // Draws a dark desktop with a top bar, a light window and a header band, then centres the code
    // at (640, 420). A 264-pixel code lands at (508, 288) and ends at (772, 552), inside the
    // window that spans 380..900 by 90..730. The tool therefore has to find the code within a
    // larger picture.
    QImage screen(1280, 800, QImage::Format_RGB32);
    screen.fill(qRgb(46, 52, 64));
    QPainter painter(&screen);
    painter.fillRect(0, 0, 1280, 24, qRgb(20, 20, 20));
    painter.fillRect(380, 90, 520, 640, qRgb(236, 239, 244));
    painter.fillRect(410, 120, 460, 40, qRgb(94, 129, 172));
    painter.drawImage(640 - code.width() / 2, 420 - code.height() / 2, code);
    return screen;
}

// Succeeds only if the file opened and every byte was written. QFile closes the file when it goes
// out of scope.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Decrypts the envelope with the key derived from the pairing. A failed decryption returns a
// marker instead, so a QCOMPARE shows a readable mismatch rather than an empty optional.
QByteArray opened(const WireEnvelope& envelope, const PairingConfig& pairing)
{
    const auto plaintext =
        CryptoBox::decrypt(envelope.nonceB64, envelope.ciphertextB64, *pairingKeyOf(pairing));
    return plaintext ? *plaintext : QByteArray("<does not open>");
}

// Walks a JSON tree along a slash-separated path such as "pairs/ID/members". A non-object turns
// into an empty object and a missing key yields Undefined, so any missing level gives Undefined.
// Tests use isUndefined to confirm that a node was deleted.
QJsonValue at(QJsonValue value, const QString& path)
{
    for (const QString& key : path.split(u'/', Qt::SkipEmptyParts))
        value = value.toObject().value(key);
    return value;
}

// A local receiver whose envelopes are collected on the test's thread.
class Receiver
{
public:
    // The callback posts each envelope to m_context with a queued call, so received is appended on
    // the thread that built the Receiver, and only while that thread runs its event loop. A failed
    // start aborts the whole test binary through qFatal. The port is 0 if no listening port is
    // reported.
    explicit Receiver(const QString& pairHash, const QString& name = u"Phone Tool Desktop"_qs,
                      LocalReceiverLimits limits = {})
        : m_receiver(
              [this](WireEnvelope envelope) {
                  QMetaObject::invokeMethod(
                      &m_context, [this, envelope] { received.append(envelope); },
                      Qt::QueuedConnection);
              },
              limits)
    {
        const auto started = m_receiver.start(pairHash, name);
        if (!started)
            qFatal("receiver: %s", qPrintable(started.error().description));
        port = m_receiver.listeningPort().value_or(0);
    }

    // Only grows while events are processed, so tests poll it with QTRY_COMPARE.
    QList<WireEnvelope> received;
    quint16 port = 0;

private:
    // Declared before m_receiver, so it is constructed first and destroyed last. The receiver's
    // callback posts to it through the captured this.
    QObject m_context;
    LocalReceiver m_receiver;
};

// The phone's folder and a pairing to use with it.
class PhoneFixture
{
public:
    // Defaults to a fresh pairing created for a fixed local URL and the test API key. Relay tests
    // pass a pairing built for the emulator's URL instead.
    explicit PhoneFixture(PairingConfig config = createPairing(u"http://127.0.0.1:9"_qs, apiKey))
        : pairing(std::move(config))
    {}

    QString state() const { return m_folder.filePath(u"phone"_qs); }
    QString file(const QString& name) const { return m_folder.filePath(name); }

    // Runs the tool with this phone's folder.
    ToolRun run(QStringList arguments) const
    {
        // The state option is appended after the caller's arguments, so every run by this fixture
        // reads and writes the same temporary phone folder.
        arguments << u"--state"_qs << state();
        return test::runPhoneTool(arguments);
    }

    // Pairs from the pairing's JSON file without announcing; false with a message on failure.
    bool pairQuietly() const
    {
        // Writes the pairing to a JSON file and pairs with --no-ping, so no announcement is sent.
        // On failure, the run's description is logged so that the caller's QVERIFY has context.
        const QString source = file(u"pairing-source.json"_qs);
        if (!writeFile(source, pairing.toJson()))
            return false;
        const ToolRun paired = run({u"pair"_qs, u"--json"_qs, source, u"--no-ping"_qs});
        if (paired.exitCode != 0)
            qWarning("%s", qPrintable(paired.describe()));
        return paired.exitCode == 0;
    }

    // Reads the phoneId that the tool stored in phone.json under the state folder. It returns an
    // empty string when the file is missing, which makes the senderId comparisons in the tests
    // fail.
    QString phoneId() const
    {
        QFile identity(QDir(state()).filePath(u"phone.json"_qs));
        if (!identity.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(identity.readAll()).object().value(u"phoneId"_qs).toString();
    }

    PairingConfig pairing;

private:
    // QTemporaryDir removes the folder and everything the tool wrote there when the fixture is
    // destroyed.
    QTemporaryDir m_folder;
};

// The whole desktop library on temporary folders, its relay pointed at an emulator.
class DesktopFixture
{
public:
    // The emulator must be up before the coordinator is built, because both its relay base and its
    // auth base are the emulator's URL. The pairing store sits under data and the cache under
    // cache, in the same temporary folder.
    DesktopFixture()
    {
        if (!m_emulator.start())
            qFatal("relay emulator: %s", qPrintable(m_emulator.errorString()));
        const QString base = m_emulator.baseUrl().toString();
        m_coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(dataDir()), CacheManager(m_folder.filePath(u"cache"_qs)), base, apiKey,
            TransportSettings{.authBaseUrl = base});
    }

    QString dataDir() const { return m_folder.filePath(u"data"_qs); }
    HandoffCoordinator& coordinator() { return *m_coordinator; }

private:
    // Members are destroyed in reverse order, so the coordinator goes first, while its folder and
    // the emulator still exist.
    RelayEmulatorProcess m_emulator;
    QTemporaryDir m_folder;
    std::unique_ptr<HandoffCoordinator> m_coordinator;
};

// Arguments that point the tool at a given loopback port, so that it skips network discovery.
QStringList localRoute(quint16 port)
{
    return {u"--host"_qs, u"127.0.0.1"_qs, u"--port"_qs, QString::number(port)};
}

} // namespace

class TestPhoneTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Three sources for the same pairing: the JSON file, a bare QR image of that JSON, and the QR
    // code inside a screenshot.
    void pairsAndAnnouncesItself_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("pairing.json") << u"json"_qs;
        QTest::newRow("QR code image") << u"qr"_qs;
        QTest::newRow("screenshot showing the QR code") << u"screenshot"_qs;
    }
    void pairsAndAnnouncesItself()
    {
        QFETCH(QString, source);
        DesktopFixture fixture;
        HandoffCoordinator& desktop = fixture.coordinator();
        // The desktop's pairing is used for both sides, so the phone pairs with exactly this
        // desktop.
        const PairingConfig desktopPairing = *desktop.config();
        PhoneFixture phone(desktopPairing);

        // The QR code carries exactly the bytes of pairing.json.
        const QByteArray json = desktopPairing.toJson();
        QString path;
        if (source == u"json") {
            path = phone.file(u"pairing.json"_qs);
            QVERIFY(writeFile(path, json));
        } else {
            const QImage code = qrImage(json);
            QVERIFY(!code.isNull());
            path = phone.file(u"pairing-page.png"_qs);
            // Both image cases use the pair --qr option. The screenshot case also checks that the
            // tool finds the code within a larger image.
            QVERIFY(writeFile(path, pngOf(source == u"qr" ? code : screenshotShowing(code))));
        }

        // This run has no --no-ping, so the tool announces the phone's name to the desktop's local
        // port. The test expects the desktop's HTTP reply as the last line of stdout.
        const ToolRun paired =
            phone.run(QStringList{u"pair"_qs, source == u"json" ? u"--json"_qs : u"--qr"_qs, path,
                                  u"--name"_qs, phoneName} +
                      localRoute(*desktop.localListeningPort()));
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        QVERIFY2(paired.out.endsWith("HTTP 200 {\"ok\":true}\n"), qPrintable(paired.describe()));

        // The phone keeps the pairing as it came, private to its user.
        const QString kept = QDir(phone.state()).filePath(u"pairing.json"_qs);
        // The stored pairing must equal the desktop's field for field.
        QCOMPARE(PairingStore(phone.state()).load(), std::optional(desktopPairing));
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(kept).constData(), &status), 0);
        // Only the owner's permission bits are compared: 0600 means read and write for the owner
        // and nothing for group or others.
        QCOMPARE(status.st_mode & 0777, 0600u);

        // The desktop records the announced name, in memory and on disk.
        QTRY_COMPARE_WITH_TIMEOUT(desktop.config()->pairedPhoneName, std::optional(phoneName),
                                  10000);
        QCOMPARE(PairingStore(fixture.dataDir()).load()->pairedPhoneName, std::optional(phoneName));
    }

    // Each row names the option, what the input file holds, the expected exit code and a piece of
    // the expected error. Every row expects exit code 4.
    void pairRefusesUnusableInput_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("content"); // what the file holds
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const PairingConfig good = createPairing(u"http://127.0.0.1:9"_qs, apiKey);
        PairingConfig shortKey = good;
        // Sixteen bytes of key encode to 24 base64 characters, which the tool must reject by size.
        shortKey.pairingKeyB64 = QString::fromLatin1(QByteArray(16, 'k').toBase64());
        PairingConfig keyWithBreak = good;
        // Puts a line break inside the key's base64 text at index 20. The test expects the same
        // size error as for a short key.
        keyWithBreak.pairingKeyB64.insert(20, u'\n');

        QTest::newRow("missing file") << u"--json"_qs << u"<none>"_qs << 4 << u"cannot read"_qs;
        QTest::newRow("JSON that is no pairing")
            << u"--json"_qs << u"{\"hello\":1}"_qs << 4 << u"is not a Vellumtide pairing"_qs;
        QTest::newRow("key of 16 bytes")
            << u"--json"_qs << QString::fromUtf8(shortKey.toJson()) << 4 << u"not 32 bytes"_qs;
        QTest::newRow("key that is not strict base64")
            << u"--json"_qs << QString::fromUtf8(keyWithBreak.toJson()) << 4 << u"not 32 bytes"_qs;
        QTest::newRow("image without a QR code")
            << u"--qr"_qs << u"<blank image>"_qs << 4 << u"no QR code found"_qs;
        QTest::newRow("QR code of something else") << u"--qr"_qs << u"<qr>https://example.org/"_qs
                                                   << 4 << u"is not a Vellumtide pairing"_qs;
        QTest::newRow("QR code of a pairing with a short key")
            << u"--qr"_qs << u"<qr>"_qs + QString::fromUtf8(shortKey.toJson()) << 4
            << u"not 32 bytes"_qs;
        QTest::newRow("not an image") << u"--qr"_qs << u"plain text"_qs << 4 << u"cannot read"_qs;
    }
    // After any refusal, stdout must be empty and no pairing.json may exist in the state folder.
    void pairRefusesUnusableInput()
    {
        QFETCH(QString, option);
        QFETCH(QString, content);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        PhoneFixture phone;
        const QString path = phone.file(u"input"_qs);
        if (content == u"<blank image>") {
            QImage blank(400, 300, QImage::Format_RGB32);
            blank.fill(Qt::white);
            QVERIFY(writeFile(path, pngOf(blank)));
        } else if (content.startsWith(u"<qr>")) {
            // sliced(4) drops the four-character "<qr>" prefix, and the rest is encoded as a QR
            // code.
            QVERIFY(writeFile(path, pngOf(qrImage(content.sliced(4).toUtf8()))));
        } else if (content != u"<none>") {
            QVERIFY(writeFile(path, content.toUtf8()));
        }

        const ToolRun run = phone.run({u"pair"_qs, option, path, u"--no-ping"_qs});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message.toUtf8()), qPrintable(run.describe()));
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFile::exists(QDir(phone.state()).filePath(u"pairing.json"_qs)));
    }

    // Each row gives the kind, the tool's extra arguments, the content to write for --file, the
    // plaintext the receiver must decrypt, and the MIME type and filename the envelope must carry.
    void sendsEachKindOverTheLocalNetwork_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments"); // {file name, bytes} written first when given
        QTest::addColumn<QByteArray>("fileContent");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<std::optional<QString>>("mimeType");
        QTest::addColumn<std::optional<QString>>("filename");

        const std::optional<QString> none;
        QTest::newRow("text") << u"text"_qs << QStringList{u"--text"_qs, u"hello, w\u00f6rld"_qs}
                              << QByteArray() << u"hello, w\u00f6rld"_qs.toUtf8() << none << none;
        QTest::newRow("link") << u"link"_qs
                              << QStringList{u"--text"_qs, u"https://example.org/a?b=c"_qs}
                              << QByteArray() << QByteArray("https://example.org/a?b=c") << none
                              << none;
        // Fixed --id and --created values, which the test body expects to see unchanged in the
        // envelope.
        QTest::newRow("otp, repeated id and old stamp")
            << u"otp"_qs << QStringList{u"--text"_qs,     u"123456"_qs,    u"--id"_qs,
                                        u"fixed-id-1"_qs, u"--created"_qs, u"1700000000000"_qs}
            << QByteArray() << QByteArray("123456") << none << none;
        QTest::newRow("text from a file")
            << u"text"_qs << QStringList{u"--file"_qs, u"note.txt"_qs} << QByteArray("two\nlines\n")
            << QByteArray("two\nlines\n") << none << none;
        // The file name and an image MIME type are expected only for the image kinds. A --filename
        // option overrides the name, as in the photo row.
        QTest::newRow("screenshot")
            << u"screenshot"_qs << QStringList{u"--file"_qs, u"shot.png"_qs} << samplePng()
            << samplePng() << std::optional(u"image/png"_qs) << std::optional(u"shot.png"_qs);
        QTest::newRow("photo with its shown name")
            << u"photo"_qs
            << QStringList{u"--file"_qs, u"capture.jpg"_qs, u"--filename"_qs, u"IMG_0001.JPG"_qs}
            << sampleJpeg() << sampleJpeg() << std::optional(u"image/jpeg"_qs)
            << std::optional(u"IMG_0001.JPG"_qs);
    }
    // A bare receiver keyed by the phone pairing's hash stands in for the desktop.
    void sendsEachKindOverTheLocalNetwork()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, fileContent);
        QFETCH(QByteArray, plaintext);
        QFETCH(std::optional<QString>, mimeType);
        QFETCH(std::optional<QString>, filename);
        PhoneFixture phone;
        QVERIFY(phone.pairQuietly());
        Receiver desktop(pairHashOf(phone.pairing));
        // indexOf returns -1 when --file is absent, so the result is 0 and the file step is
        // skipped. With {"--file", "note.txt"} it is 1, and the name is replaced by a path in the
        // phone folder before the file is written.
        const qsizetype fileArgument = arguments.indexOf(u"--file"_qs) + 1;
        if (fileArgument > 0) {
            arguments[fileArgument] = phone.file(arguments[fileArgument]);
            QVERIFY(writeFile(arguments[fileArgument], fileContent));
        }

        // The two clock readings bracket the run, so an automatic createdAtMs must lie between
        // them.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const ToolRun sent =
            phone.run(QStringList{u"send"_qs, kind} + arguments + localRoute(desktop.port));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        QCOMPARE(sent.out, QByteArray("HTTP 200 {\"ok\":true}\n"));
        // For payloads this small, the test expects no progress lines on stderr.
        QVERIFY2(!sent.err.contains("sending: "), qPrintable(sent.describe()));

        QTRY_COMPARE(desktop.received.size(), 1);
        const WireEnvelope& envelope = desktop.received.first();
        QCOMPARE(rawValue(envelope.kind), kind);
        QCOMPARE(opened(envelope, phone.pairing), plaintext);
        QCOMPARE(envelope.mimeType, mimeType);
        QCOMPARE(envelope.filename, filename);
        QCOMPARE(envelope.protocolVersion, 1);
        QCOMPARE(envelope.senderId, phone.phoneId());
        QVERIFY(!envelope.senderId.isEmpty());
        // With --id the given id must arrive unchanged. Otherwise the test expects a generated id
        // of 36 characters.
        if (const qsizetype id = arguments.indexOf(u"--id"_qs); id >= 0)
            QCOMPARE(envelope.id, arguments.at(id + 1));
        else
            QCOMPARE(envelope.id.size(), 36);
        if (const qsizetype created = arguments.indexOf(u"--created"_qs); created >= 0) {
            QCOMPARE(envelope.createdAtMs, arguments.at(created + 1).toLongLong());
        } else {
            QVERIFY(envelope.createdAtMs >= before);
            QVERIFY(envelope.createdAtMs <= after);
        }
    }

    // Sends through a real desktop, so that its duplicate handling is exercised rather than just
    // the receiver's.
    void repeatedIdReachesTheDesktopOnce()
    {
        DesktopFixture fixture;
        HandoffCoordinator& desktop = fixture.coordinator();
        // Clipboard copying is switched off before anything arrives.
        desktop.setAutoCopyToClipboard(false);
        PhoneFixture phone(*desktop.config());
        QVERIFY(phone.pairQuietly());
        const QStringList send = QStringList{u"send"_qs, u"text"_qs, u"--id"_qs, u"same-id"_qs} +
                                 localRoute(*desktop.localListeningPort());

        // The first item must be recorded before the repeat is sent.
        QCOMPARE(phone.run(send + QStringList{u"--text"_qs, u"first"_qs}).exitCode, 0);
        QTRY_COMPARE(desktop.recentItems().size(), 1);
        // The receiver takes the repeat; the desktop's duplicate filter drops it.
        const ToolRun repeated = phone.run(send + QStringList{u"--text"_qs, u"second"_qs});
        QCOMPARE(repeated.exitCode, 0);
        // A third send without a fixed id serves as a marker. Once it is recorded, the earlier
        // repeat has been handled too, so a count of two proves that the repeat was dropped.
        QCOMPARE(phone
                     .run(QStringList{u"send"_qs, u"text"_qs, u"--text"_qs, u"third"_qs} +
                          localRoute(*desktop.localListeningPort()))
                     .exitCode,
                 0);
        QTRY_COMPARE(desktop.recentItems().size(), 2);
        // recentItems lists the newest first, so "third" comes before "first" and "second" is
        // absent.
        QCOMPARE(desktop.recentItems().at(0).text, std::optional(u"third"_qs));
        QCOMPARE(desktop.recentItems().at(1).text, std::optional(u"first"_qs));
    }

    void largeFileShowsProgress()
    {
        PhoneFixture phone;
        QVERIFY(phone.pairQuietly());
        Receiver desktop(pairHashOf(phone.pairing));
        // Three MiB of bytes that vary with the index, large enough that the test expects progress
        // lines.
        QByteArray photo(3 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < photo.size(); ++i)
            photo[i] = static_cast<char>((i * 7919) >> 3);
        const QString path = phone.file(u"large.jpg"_qs);
        QVERIFY(writeFile(path, photo));

        const ToolRun sent = phone.run(QStringList{u"send"_qs, u"photo"_qs, u"--file"_qs, path} +
                                       localRoute(desktop.port));
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        // The test expects progress on stderr starting at "0% (0.0 of " and reaching "100% (". The
        // decrypted payload must still equal the original bytes.
        QVERIFY2(sent.err.contains("sending: 100% ("), qPrintable(sent.describe()));
        QVERIFY2(sent.err.contains("sending: 0% (0.0 of "), qPrintable(sent.describe()));
        QTRY_COMPARE(desktop.received.size(), 1);
        QCOMPARE(opened(desktop.received.first(), phone.pairing), photo);
    }

    // Each row gives a situation, the expected exit code, a piece of stderr and the exact stdout.
    // Only the HTTP 400 case prints the desktop's reply.
    void sendFailsClearly_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("not paired")
            << u"not paired"_qs << 3 << QByteArray("not paired yet") << QByteArray();
        QTest::newRow("nothing listens")
            << u"closed port"_qs << 6 << QByteArray("Connection refused") << QByteArray();
        QTest::newRow("desktop answers 400")
            << u"request too large"_qs << 7 << QByteArray("refused with HTTP 400")
            << QByteArray("HTTP 400 {\"ok\":false}\n");
        QTest::newRow("image without a file")
            << u"screenshot from text"_qs << 2 << QByteArray("wants --file") << QByteArray();
        QTest::newRow("missing file")
            << u"missing file"_qs << 4 << QByteArray("cannot read") << QByteArray();
        QTest::newRow("nothing to send")
            << u"no text"_qs << 2 << QByteArray("wants --text TEXT or --file FILE") << QByteArray();
    }
    void sendFailsClearly()
    {
        QFETCH(QString, situation);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, printed);
        PhoneFixture phone;
        // The "not paired" row skips pairing, so the tool has no pairing to send with.
        if (situation != u"not paired")
            QVERIFY(phone.pairQuietly());
        // Smaller than any envelope, so the real receiver refuses the request.
        Receiver desktop(pairHashOf(phone.pairing), u"Phone Tool Desktop"_qs,
                         LocalReceiverLimits{.maxRequestBytes = 256});
        // For most situations the port is the receiver's real port.
        quint16 port = desktop.port;
        if (situation == u"closed port") {
            // The server takes a free loopback port and is destroyed at the end of this block, so
            // the port is closed by the time the tool connects. The test expects "Connection
            // refused".
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        // 600 characters of text make the request exceed the receiver's 256-byte limit, so the
        // receiver answers HTTP 400.
        QStringList arguments{u"send"_qs, u"text"_qs, u"--text"_qs, QString(600, u'x')};
        if (situation == u"screenshot from text")
            arguments[1] = u"screenshot"_qs;
        if (situation == u"missing file")
            arguments = {u"send"_qs, u"photo"_qs, u"--file"_qs, phone.file(u"absent.jpg"_qs)};
        if (situation == u"no text")
            arguments = {u"send"_qs, u"link"_qs};

        const ToolRun run = phone.run(arguments + localRoute(port));
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
        QCOMPARE(run.out, printed);
        // In every situation the receiver must have delivered nothing.
        QVERIFY(desktop.received.isEmpty());
    }

    // Runs a relay emulator with a 500 ms keepalive. A RealtimeRelayClient plays the desktop on
    // the same pairing.
    void relaySendReachesTheDesktop()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start({u"--keepalive-ms"_qs, u"500"_qs}),
                 qPrintable(emulator.errorString()));
        const QString base = emulator.baseUrl().toString();
        PhoneFixture phone(createPairing(base, apiKey));
        QVERIFY(phone.pairQuietly());

        QObject context;
        QList<WireEnvelope> delivered;
        bool listening = false;
        RealtimeRelayClient desktop(phone.pairing, base, 200ms);
        // The client's callbacks post onto context, so the flags and the list change only while
        // the test's event loop runs under QTRY_.
        desktop.startListening(
            [&](bool connected) {
                QMetaObject::invokeMethod(&context, [&, connected] { listening = connected; });
            },
            [&](const WireEnvelope& envelope) {
                QMetaObject::invokeMethod(&context, [&, envelope] { delivered.append(envelope); });
            });
        // The send must not start until the client reports that it is connected.
        QTRY_VERIFY_WITH_TIMEOUT(listening, 10000);

        // --relay sends through the emulator, which also serves as the auth base.
        const QStringList relay{u"--relay"_qs, u"--auth-base"_qs, base};
        const ToolRun sent = phone.run(
            QStringList{u"send"_qs, u"link"_qs, u"--text"_qs, u"https://example.org/r"_qs} + relay);
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        QVERIFY2(sent.out.startsWith("HTTP 200 {"), qPrintable(sent.describe()));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 10000);
        QCOMPARE(delivered.first().kind, HandoffKind::link);
        QCOMPARE(delivered.first().senderId, phone.phoneId());
        QCOMPARE(opened(delivered.first(), phone.pairing), QByteArray("https://example.org/r"));
        // The phone signed up and joined the pair like the desktop.
        const QJsonObject members =
            at(emulator.data(), u"pairs/"_qs + phone.pairing.pairId + u"/members"_qs).toObject();
        QCOMPARE(members.size(), 2);

        // Eleven minutes old: the desktop deletes it without taking it.
        const qint64 stale = QDateTime::currentMSecsSinceEpoch() - 11 * 60 * 1000;
        const ToolRun old =
            phone.run(QStringList{u"send"_qs, u"text"_qs, u"--text"_qs, u"late"_qs, u"--id"_qs,
                                  u"stale-1"_qs, u"--created"_qs, QString::number(stale)} +
                      relay);
        QVERIFY2(old.exitCode == 0, qPrintable(old.describe()));
        const QString inbox = u"pairs/"_qs + phone.pairing.pairId + u"/inbox/mac"_qs;
        // Waits until the stale message is removed, then requires the whole inbox node for that
        // side to be gone.
        QTRY_VERIFY_WITH_TIMEOUT(at(emulator.data(), inbox + u"/stale-1"_qs).isUndefined(), 10000);
        QVERIFY(at(emulator.data(), inbox).isUndefined());
        // Flushes any delivery still queued for context before asserting that the stale message
        // was never delivered.
        QCoreApplication::processEvents();
        QCOMPARE(delivered.size(), 1);
        // Stops the client before it and the emulator are destroyed.
        desktop.stopListening();
    }

    void relaySignInFailureIsReported()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString base = emulator.baseUrl().toString();
        PhoneFixture phone(createPairing(base, apiKey));
        QVERIFY(phone.pairQuietly());
        // Tells the emulator to fail sign-up with HTTP 400. The tool must report it with exit code
        // 6 and write no pairs node.
        QVERIFY(emulator.control({{u"failSignUp"_qs, QJsonObject{{u"status"_qs, 400}}}}));

        const ToolRun run = phone.run({u"send"_qs, u"text"_qs, u"--text"_qs, u"x"_qs, u"--relay"_qs,
                                       u"--auth-base"_qs, base});
        QVERIFY2(run.exitCode == 6, qPrintable(run.describe()));
        QVERIFY2(run.err.contains("sign-in failed"), qPrintable(run.describe()));
        QVERIFY(at(emulator.data(), u"pairs"_qs).isUndefined());
    }

    void inboxReadsAndClearsWhatTheDesktopSent()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString base = emulator.baseUrl().toString();
        PhoneFixture phone(createPairing(base, apiKey));
        QVERIFY(phone.pairQuietly());
        // This client sends to the phone's inbox. It is not listening.
        RealtimeRelayClient desktop(phone.pairing, base);

        // Blocks on the future and succeeds only if it produced one result holding a value.
        const auto sendToPhone = [&desktop](HandoffKind kind, const QByteArray& text) {
            auto future = desktop.sendToAndroid(kind, text);
            future.waitForFinished();
            return future.resultCount() == 1 && future.result().hasValue();
        };
        QVERIFY(sendToPhone(HandoffKind::link, "https://example.org/from-desktop"));
        // The phone reads oldest first: the second gets a later stamp.
        const qint64 firstSent = QDateTime::currentMSecsSinceEpoch();
        // Spins the event loop until the millisecond clock moves past firstSent.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > firstSent);
        QVERIFY(sendToPhone(HandoffKind::text, "two\nlines"));
        // One the phone cannot open, sealed with another key.
        const auto foreign = CryptoBox::encrypt("x", QByteArray(32, 'z'));
        WireEnvelope stranger;
        stranger.id = u"foreign-1"_qs;
        stranger.senderId = u"someone"_qs;
        stranger.nonceB64 = foreign->nonceB64;
        stranger.ciphertextB64 = foreign->ciphertextB64;
        const QString inbox = u"/pairs/"_qs + phone.pairing.pairId + u"/inbox/android"_qs;
        QVERIFY(emulator.database("PUT", inbox + u"/foreign-1"_qs, stranger.toJson()).ok());

        const QStringList read{u"inbox"_qs, u"--auth-base"_qs, base};
        const ToolRun first = phone.run(read);
        QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
        // Each message is printed as its kind, a tab, then the text as sent, line breaks included,
        // oldest first. The foreign envelope is reported on stderr only.
        QCOMPARE(first.out,
                 QByteArray("link\thttps://example.org/from-desktop\ntext\ttwo\nlines\n"));
        QVERIFY2(first.err.contains("message foreign-1 does not open: "),
                 qPrintable(first.describe()));
        // The read empties the inbox, including the envelope that did not open.
        QVERIFY(at(emulator.data(), inbox).isUndefined());

        // A second read finds nothing, prints nothing and reports on stderr that the inbox is
        // empty.
        const ToolRun second = phone.run(read);
        QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
        QVERIFY(second.out.isEmpty());
        QVERIFY2(second.err.contains("the inbox is empty"), qPrintable(second.describe()));
    }

    void discoversTheDesktopByItsPairHash()
    {
        PhoneFixture phone;
        QVERIFY(phone.pairQuietly());
        // The process id makes the advertised names differ from those of other runs on the same
        // network.
        const QString suffix = QString::number(QCoreApplication::applicationPid());
        Receiver other(u"000000000000"_qs, u"Other Desktop "_qs + suffix);
        Receiver desktop(pairHashOf(phone.pairing), u"Paired Desktop "_qs + suffix);

        const ToolRun found = phone.run({u"discover"_qs, u"--timeout"_qs, u"30"_qs});
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        // "ADDRESS PORT NAME"; the address is whatever avahi-daemon resolved.
        const QStringList fields = QString::fromUtf8(found.out).trimmed().split(u' ');
        // The name "Paired Desktop PID" holds two spaces, so address, port and name split into 5
        // fields. Fields 2 onward are rejoined to recover the name.
        QCOMPARE(fields.size(), 5);
        QVERIFY2(!QHostAddress(fields.at(0)).isNull(), qPrintable(found.describe()));
        QCOMPARE(fields.at(1), QString::number(desktop.port));
        QCOMPARE(fields.sliced(2).join(u' '), u"Paired Desktop "_qs + suffix);

        // Without an address, send finds the desktop the same way.
        const ToolRun sent = phone.run(
            {u"send"_qs, u"text"_qs, u"--text"_qs, u"found you"_qs, u"--timeout"_qs, u"30"_qs});
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.describe()));
        QTRY_COMPARE(desktop.received.size(), 1);
        QCOMPARE(opened(desktop.received.first(), phone.pairing), QByteArray("found you"));
        QVERIFY(other.received.isEmpty());
    }

    // Only a receiver under another pair hash is advertised. Within a 3-second timeout the test
    // expects exit code 5, an error naming the phone's pair hash, and empty stdout.
    void discoverReportsAnAbsentDesktop()
    {
        PhoneFixture phone;
        QVERIFY(phone.pairQuietly());
        Receiver other(u"000000000000"_qs, u"Unpaired Desktop "_qs +
                                               QString::number(QCoreApplication::applicationPid()));
        const ToolRun run = phone.run({u"discover"_qs, u"--timeout"_qs, u"3"_qs});
        QVERIFY2(run.exitCode == 5, qPrintable(run.describe()));
        QVERIFY2(
            run.err.contains("no desktop with pair hash " + pairHashOf(phone.pairing).toUtf8()),
            qPrintable(run.describe()));
        QVERIFY(run.out.isEmpty());
    }
};

// Runs the slots under a QCoreApplication, whose event loop the queued invocations and QTRY_
// polling depend on.
QTEST_GUILESS_MAIN(TestPhoneTool)
#include "tst_phonetool.moc"
