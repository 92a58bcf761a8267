/*
 * Runs the clipboard against a real X server. Copies are made through ClipboardService, or by
 * handing a FileMimeData straight to QClipboard, and are then read back by outside xclip processes
 * and by StepwiseRequestor, a raw xcb client in this file that takes incremental (INCR) transfers
 * one piece at a time. The clipboard is shared by every slot, so each slot copies first and then
 * reads, and each copy replaces what the previous slot left. initTestCase stops the run early when
 * there is no X server, no xcb platform plugin or no xclip, which the clipboard slots rely on.
 * m_folder holds every file the slots write.
 */
#include "clipboard/ClipboardService.h"
#include "clipboard/FileMimeData.h"
#include "clipboard/X11Atoms.h"
#include "clipboard/X11SelectionProbe.h"
#include "clipboard/X11SelectionResponder.h"
#include "imaging/JpegBandReader.h"
#include "imaging/PngEncoder.h"
#include "support/PooledPaint.h"
#include "support/XClip.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <xcb/xcb.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace vellumtide;
using test::offeredTargets;
using test::readWithXclip;
using test::XclipOutput;

namespace {

// Targets keep the order in which they were offered, so comparing with an expected list also
// checks the order of the image types.
QStringList imageTargets(const QStringList& targets)
{
    QStringList images;
    for (const QString& target : targets) {
        if (target.startsWith(u"image/"_qs))
            images << target;
    }
    return images;
}

// An image whose every pixel differs from its neighbours, so a lossy or shifted copy shows.
QImage patternImage()
{
    // At 64 x 48, x * 4 reaches at most 252 and y * 5 at most 235, so both stay within 0..255
    // without wrapping.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x * 7 + y * 3) % 256));
    }
    return image;
}

// An APP1 segment with an EXIF block that holds only the orientation tag (0x0112).
QByteArray exifOrientationSegment(quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    exif.append("II*\0\x08\0\0\0", 8);          // little-endian TIFF, first IFD at 8
    exif.append("\x01\0", 2);                   // one entry:
    exif.append("\x12\x01\x03\0\x01\0\0\0", 8); // orientation, one SHORT,
    exif.append(static_cast<char>(orientation)).append("\0\0\0", 3); // its value, padded
    exif.append("\0\0\0\0", 4);                                      // no next IFD
    // The payload is 6 + 8 + 2 + 8 + 4 + 4 = 32 bytes, and the length counts its own two bytes as
    // well, giving 34. The length is written high byte first, as JPEG segment lengths are.
    const auto length = static_cast<quint16>(exif.size() + 2);
    QByteArray segment("\xff\xe1", 2);
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
    return segment + exif;
}

QByteArray fileUrl(const QString& absolutePath)
{
    // Everything but slashes is percent-encoded. For "photo one ü#1.png" the space, ü and # are
    // escaped while the path separators stay as they are.
    return "file://" + QUrl::toPercentEncoding(absolutePath, "/");
}

// Opaque pixels of random colours: a PNG of it is about as large as the pixels.
QImage noiseImage(QSize size, quint32 seed)
{
    // The fixed seed gives the same noise on every run. The top byte is forced to 0xff so every
    // pixel is opaque, and only the colour is random.
    QImage noise(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return noise;
}

// A JPEG of noise whose PNG takes 9 MB: several pieces of an incremental transfer, and long
// enough to make that a transfer can be stopped halfway.
QString writeNoiseJpeg(const QString& path)
{
    // Returns an empty string when the save fails, so callers check with isEmpty. 2000 x 1500
    // pixels at 3 bytes each is 9,000,000 bytes, the 9 MB the PNG takes.
    return noiseImage(QSize(2000, 1500), 11).save(path, "JPEG", 95) ? path : QString();
}

// Asks for the clipboard's image/png the way an X client does, on a connection of its own,
// and takes an answer in increments only as far as the test lets it. step() never blocks on
// this process, whose event loop has to run for the answer to come.
class StepwiseRequestor final
{
public:
    // Opens its own connection to the display named by the environment and makes a 1 x 1 window
    // that reports property changes. It then asks for CLIPBOARD converted to image/png into a
    // property of that window. If the connection fails it returns at once, leaving no window, and
    // isConnected() then reports false.
    StepwiseRequestor()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection.get()) != 0)
            return;
        const xcb_screen_t* screen =
            xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
        m_window = xcb_generate_id(m_connection.get());
        // Property-change events are how the requestor learns that the owner has written a new
        // INCR piece on its window.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection.get(), XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1,
                          1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_EVENT_MASK, &mask);
        // The indices below rely on the atoms coming back in the order the names were passed.
        const std::vector<xcb_atom_t> atoms = X11Atoms::intern(
            m_connection.get(), {"CLIPBOARD", "image/png", "INCR", "VELLUMTIDE_TEST_PASTE"});
        m_incr = atoms[2];
        m_property = atoms[3];
        xcb_convert_selection(m_connection.get(), m_window, atoms[0], atoms[1], m_property,
                              XCB_CURRENT_TIME);
        // The flush sends the request now. The answer can come only once this process's own event
        // loop runs, because this process owns the clipboard.
        xcb_flush(m_connection.get());
    }

    bool isConnected() const
    {
        return m_connection && xcb_connection_has_error(m_connection.get()) == 0;
    }
    bool isIncremental() const { return m_incremental; }
    bool isDone() const { return m_done; }
    int pieces() const { return m_pieces; }
    const QByteArray& bytes() const { return m_bytes; }

    // Handles what the X server sent; takes pieces until `piecesWanted` are taken in all.
    void step(int piecesWanted)
    {
        // Polling never blocks. It handles only events that have already arrived, so the test's
        // retry loop keeps running this process's event loop between calls.
        while (auto* raw = xcb_poll_for_event(m_connection.get())) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            // Masking with 0x7f drops the high bit the X server sets on events that another client
            // sent, as the owner sends SelectionNotify.
            const int type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(raw);
                if (notify->property == XCB_ATOM_NONE) {
                    m_done = true; // refused
                    continue;
                }
                xcb_atom_t valueType = XCB_ATOM_NONE;
                // The property is read without being deleted. A plain answer holds the whole
                // value. An incremental one has type INCR, and its value is not used here.
                const QByteArray value = takeProperty(false, &valueType);
                m_incremental = valueType == m_incr;
                if (m_incremental) // deleting it asks for the first piece
                    xcb_delete_property(m_connection.get(), m_window, m_property);
                else
                    m_bytes = value;
                m_done = !m_incremental;
            } else if (type == XCB_PROPERTY_NOTIFY && m_incremental) {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                // Only a new value on the requestor's own property counts as a piece. The
                // deletions it makes itself also raise property events, but with a different
                // state.
                if (change->atom == m_property && change->state == XCB_PROPERTY_NEW_VALUE)
                    m_pieceWaiting = true;
            }
        }
        // Takes at most one piece per call, and none once piecesWanted have been taken. The owner
        // writes the next piece only after the property is deleted, so the transfer stops exactly
        // where the test stops taking. For example, step(1) after the first piece leaves the
        // second one unwritten.
        if (m_pieceWaiting && m_pieces < piecesWanted && !m_done) {
            m_pieceWaiting = false;
            const QByteArray piece = takeProperty(true, nullptr);
            // An empty piece ends an incremental transfer, so it marks the transfer done and is
            // not counted.
            m_done = piece.isEmpty();
            m_bytes += piece;
            m_pieces += piece.isEmpty() ? 0 : 1;
        }
        xcb_flush(m_connection.get());
    }

    // Goes away as a program that quits does: its window with it.
    void leave() { m_connection.reset(); }

private:
    // With remove set, the read also deletes the property, which is what the owner waits for
    // before sending the next piece. The length UINT32_MAX / 4 asks for the whole value, since X
    // counts that length in 32-bit units. A failed reply gives an empty array, which step() reads
    // as the end of a transfer.
    QByteArray takeProperty(bool remove, xcb_atom_t* type)
    {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection.get(), remove ? 1 : 0, m_window, m_property,
                             XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection.get(), cookie, nullptr), &std::free);
        if (!reply)
            return {};
        if (type != nullptr)
            *type = reply->type;
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    // Deleter that closes the connection, so both leave() and destruction disconnect, and the
    // server then drops the window.
    struct Disconnect
    {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    // Set from the type of the first reply. Property notifies count as pieces only once this is
    // true.
    bool m_incremental = false;
    // Set when a notify reports a new piece and cleared when that piece is taken, so each piece is
    // read once.
    bool m_pieceWaiting = false;
    // True after a refusal, after a plain answer, or after the empty piece that ends a transfer.
    bool m_done = false;
    int m_pieces = 0;
    QByteArray m_bytes;
};

} // namespace

class TestClipboardService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 "DISPLAY is not set: these tests need an X server (run them with Xvfb)");
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs,
                 "the X11 platform plugin is needed: set QT_QPA_PLATFORM=xcb");
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_qs).isEmpty(), "xclip is not installed");
        QVERIFY(m_folder.isValid());
    }

    void copyText_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("word") << u"hello"_qs;
        QTest::newRow("non-ASCII") << u"Grüße — 日本語 ✓"_qs;
        QTest::newRow("blanks and line breaks kept") << u"  two\nlines \n"_qs;
        // The empty row checks that copying nothing still offers UTF8_STRING and pastes as zero
        // bytes.
        QTest::newRow("empty") << QString();
    }

    void copyText()
    {
        QFETCH(QString, text);

        ClipboardService::copyText(text);

        QVERIFY(offeredTargets().contains(u"UTF8_STRING"_qs));
        const XclipOutput pasted = readWithXclip(u"UTF8_STRING"_qs);
        QVERIFY2(pasted.ok, qPrintable(pasted.failure));
        QCOMPARE(pasted.bytes, text.toUtf8());
        // readCurrentText trims, so "  two\nlines \n" reads back as "two\nlines" while the pasted
        // bytes keep every blank.
        QCOMPARE(ClipboardService::readCurrentText(), std::optional(text.trimmed()));
    }

    void everyCopyIsReadBack_data()
    {
        QTest::addColumn<QString>("kind");

        QTest::newRow("text") << u"text"_qs;
        QTest::newRow("secret text") << u"secret"_qs;
        QTest::newRow("image") << u"image"_qs;
    }

    void everyCopyIsReadBack()
    {
        QFETCH(QString, kind);
        const QString path = m_folder.filePath(u"read-back.png"_qs);
        QVERIFY(patternImage().save(path, "PNG"));

        QFuture<bool> copied;
        // Each kind goes through its own copy call. All three return a future that the wait below
        // polls while running the event loop.
        if (kind == u"text")
            copied = ClipboardService::copyText(u"read back"_qs);
        else if (kind == u"secret")
            copied = ClipboardService::copySecretText(u"204816"_qs);
        else
            copied = ClipboardService::copyImage(path);

        // This process answers the read from its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(copied.isFinished(), 20000);
        QVERIFY(copied.result());
    }

    void readBackComparesWhatTheOwnerGives_data()
    {
        QTest::addColumn<QByteArray>("display"); // empty: the test's own
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("holds");

        QTest::newRow("the same text") << QByteArray() << QByteArray("owned") << true;
        QTest::newRow("other text") << QByteArray() << QByteArray("0wned") << false;
        // The display in this row is one at which the test expects no server, so the check must
        // finish false instead of waiting.
        QTest::newRow("no X server") << QByteArray(":4093") << QByteArray("owned") << false;
    }

    void readBackComparesWhatTheOwnerGives()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, expected);
        QFETCH(bool, holds);
        test::OutsideClipboardOwner owner("owned");
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));

        // An empty display column falls back to the test's own DISPLAY.
        QFuture<bool> check = X11SelectionProbe::check(
            display.isEmpty() ? qgetenv("DISPLAY") : display, "UTF8_STRING", expected);

        QTRY_VERIFY_WITH_TIMEOUT(check.isFinished(), 20000);
        QCOMPARE(check.result(), holds);
    }

    // A read-back of this process's own clipboard sleeps until the GUI thread answers it. A
    // paint on the GUI thread meanwhile must not wait for those read-backs, or neither moves
    // until they give up: the copy is then reported as not on the clipboard.
    void readBacksOfOurOwnClipboardDoNotHoldUpPainting()
    {
        QGuiApplication::clipboard()->setText(u"ours"_qs);
        // As many read-backs as Qt's pool has threads.
        QList<QFuture<bool>> checks;
        // There is one read-back for each thread of Qt's global pool. If they ran on that pool,
        // they would fill it and leave the paint's pooled pieces no thread.
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
            checks << X11SelectionProbe::check(qgetenv("DISPLAY"), "UTF8_STRING", "ours");
        // They start once this event is over.
        QCoreApplication::processEvents();

        // The GUI thread paints before it answers anyone.
        test::paintInPooledPieces();

        for (const QFuture<bool>& check : std::as_const(checks)) {
            QTRY_VERIFY_WITH_TIMEOUT(check.isFinished(), 30000);
            // Each check must have been answered by this process once the paint finished, not have
            // timed out.
            QVERIFY2(check.result(), "the read-back got no answer");
        }
    }

    void copySecretTextCarriesThePasswordManagerHint()
    {
        ClipboardService::copySecretText(u"493817"_qs);

        // The password-manager hint is offered as its own target next to the text, and holds the
        // word "secret".
        const XclipOutput hint = readWithXclip(u"x-kde-passwordManagerHint"_qs);
        QVERIFY2(hint.ok, qPrintable(hint.failure));
        QCOMPARE(hint.bytes, QByteArray("secret"));
        const XclipOutput pasted = readWithXclip(u"UTF8_STRING"_qs);
        QVERIFY2(pasted.ok, qPrintable(pasted.failure));
        QCOMPARE(pasted.bytes, QByteArray("493817"));
    }

    void copyImageOffersImageAndLocation_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QStringList>("expectedImageTypes");

        QTest::newRow("PNG") << u"shot.png"_qs << QByteArray("PNG") << QStringList{u"image/png"_qs};
        // A JPEG offers image/png first and then image/jpeg, while a PNG offers image/png alone.
        // The order is part of the comparison.
        QTest::newRow("JPEG") << u"photo.jpg"_qs << QByteArray("JPEG")
                              << QStringList{u"image/png"_qs, u"image/jpeg"_qs};
        QTest::newRow("name to escape in a URL")
            << u"photo one ü#1.png"_qs << QByteArray("PNG") << QStringList{u"image/png"_qs};
        // The offer follows the file's content, not its name, so a JPEG named .png also gets
        // image/jpeg.
        QTest::newRow("JPEG content under a PNG name")
            << u"mislabelled.png"_qs << QByteArray("JPEG")
            << QStringList{u"image/png"_qs, u"image/jpeg"_qs};
    }

    void copyImageOffersImageAndLocation()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, format);
        QFETCH(QStringList, expectedImageTypes);

        const QString path = m_folder.filePath(fileName);
        QVERIFY(patternImage().save(path, format.constData(), 95));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray fileBytes = file.readAll();

        ClipboardService::copyImage(path);

        const QStringList targets = offeredTargets();
        QCOMPARE(imageTargets(targets), expectedImageTypes);
        QVERIFY(targets.contains(u"text/uri-list"_qs));
        QVERIFY(targets.contains(u"x-special/gnome-copied-files"_qs));

        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        QImageReader original(path);
        // The reference is decoded by content, so the mislabelled row is read as the JPEG it is.
        original.setDecideFormatFromContent(true);
        const QImage expected = original.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!expected.isNull());
        const QImage pasted = QImage::fromData(png.bytes, "PNG");
        QVERIFY2(!pasted.isNull(), "image/png does not hold a PNG");
        // Both images are converted to RGB32 before comparing, so the PNG's own pixel format does
        // not matter, but every pixel must equal what a reader decodes from the file.
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), expected);

        if (expectedImageTypes.contains(u"image/jpeg"_qs)) {
            const XclipOutput jpeg = readWithXclip(u"image/jpeg"_qs);
            QVERIFY2(jpeg.ok, qPrintable(jpeg.failure));
            // image/jpeg gives the file's bytes unchanged, not a new encoding.
            QCOMPARE(jpeg.bytes, fileBytes);
        }

        verifyLocationOffered(path);
        // A copied file is no text: sending the clipboard must not send a local path.
        QCOMPARE(ClipboardService::readCurrentText(), std::nullopt);
    }

    void photoTooLargeToDecodeOffersItsOwnTypeOnly()
    {
        // A JPEG whose header announces 9000 x 9000 pixels: more than a paste may decode, so
        // image/png must not be offered (it could only be answered with nothing).
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(patternImage().save(&buffer, "JPEG"));
        // Finds the baseline start-of-frame marker. After its 2 marker bytes, 2 length bytes and 1
        // precision byte, height starts at +5 and width at +7, each two bytes high first. 9000 >>
        // 8 = 35 and 9000 & 0xff = 40, and 35 * 256 + 40 = 9000.
        const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
        QVERIFY(frame > 0);
        for (const qsizetype at : {frame + 5, frame + 7}) { // height, then width
            jpeg[at] = char(9000 >> 8);
            jpeg[at + 1] = char(9000 & 0xff);
        }
        const QString path = m_folder.filePath(u"huge.jpg"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(jpeg), jpeg.size());
        file.close();

        ClipboardService::copyImage(path);

        QCOMPARE(imageTargets(offeredTargets()), QStringList{u"image/jpeg"_qs});
        const XclipOutput pasted = readWithXclip(u"image/jpeg"_qs);
        QVERIFY2(pasted.ok, qPrintable(pasted.failure));
        // The bytes come back unchanged, header included, even though no PNG could be made from
        // them.
        QCOMPARE(pasted.bytes, jpeg);
        verifyLocationOffered(path);
    }

    void pasteBeforeThePngIsReady_data()
    {
        QTest::addColumn<bool>("replacedWhileHeld");

        QTest::newRow("answered once ready") << false;
        // The held request goes back to Qt when its data object goes, and is answered from
        // what the clipboard holds then: the requestor is not left waiting.
        QTest::newRow("clipboard replaced meanwhile") << true;
    }

    void pasteBeforeThePngIsReady()
    {
        QFETCH(bool, replacedWhileHeld);

        const QString path = m_folder.filePath(u"early.jpg"_qs);
        QVERIFY(patternImage().save(path, "JPEG", 90));
        QImageReader original(path);
        const QImage expected = original.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!expected.isNull());

        // A pool whose only thread is held until the test lets it go: the PNG cannot be
        // made before the paste asks for it.
        QThreadPool pool;
        // One thread, blocked on the semaphore by the first task, so work started on this pool
        // queues behind it. The scope guard releases on every exit so the pool can finish. A
        // second release after the one below only leaves a spare permit.
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        pool.start([&gate] { gate.acquire(); });
        const auto openGate = qScopeGuard([&gate] { gate.release(); });

        auto owned = std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "jpeg",
                                                    expected.size(), &pool);
        // Kept before ownership passes to the clipboard. It stays valid only until the clipboard's
        // data is replaced, which is why the replaced row does not touch it afterwards.
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);

        QProcess xclip;
        xclip.start(u"xclip"_qs,
                    {u"-selection"_qs, u"clipboard"_qs, u"-o"_qs, u"-t"_qs, u"image/png"_qs});
        // The event loop keeps running while the request is held.
        QTRY_COMPARE_WITH_TIMEOUT(data->heldPngRequests(), 1, 10000);
        // The reader still running shows that the request is held, not refused.
        QCOMPARE(xclip.state(), QProcess::Running);

        if (replacedWhileHeld)
            ClipboardService::copyText(u"something else"_qs); // deletes `data`
        // Freeing the pool's thread lets the PNG be made, which answers the held request or, in
        // the replaced row, finds its data gone.
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(xclip.state(), QProcess::NotRunning, 10000);

        const QByteArray bytes = xclip.readAllStandardOutput();
        if (replacedWhileHeld) {
            // Qt refuses, or answers with the text's (empty) image form.
            QVERIFY2(QImage::fromData(bytes, "PNG").isNull(), "the replaced image was pasted");
            return;
        }
        QCOMPARE(xclip.exitCode(), 0);
        const QImage pasted = QImage::fromData(bytes, "PNG");
        QVERIFY2(!pasted.isNull(), "image/png does not hold a PNG");
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), expected);
    }

    // Photos are pasted the way they are meant to be seen: EXIF orientation applied, grey
    // ones grey.
    void jpegPastedAsSeen_data()
    {
        QTest::addColumn<int>("exifOrientation"); // 0: no EXIF block
        QTest::addColumn<bool>("grey");
        QTest::newRow("no orientation") << 0 << false;
        QTest::newRow("upright") << 1 << false;
        QTest::newRow("mirrored") << 2 << false;
        QTest::newRow("rotated 180") << 3 << false;
        QTest::newRow("flipped") << 4 << false;
        QTest::newRow("transposed") << 5 << false;
        QTest::newRow("rotated 90") << 6 << false;
        QTest::newRow("transversed") << 7 << false;
        QTest::newRow("rotated 270") << 8 << false;
        QTest::newRow("grey") << 0 << true;
        QTest::newRow("grey, rotated 90") << 6 << true;
    }
    void jpegPastedAsSeen()
    {
        QFETCH(int, exifOrientation);
        QFETCH(bool, grey);

        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        const QImage source =
            grey ? patternImage().convertToFormat(QImage::Format_Grayscale8) : patternImage();
        QVERIFY(source.save(&buffer, "JPEG", 90));
        // The segment goes in at offset 2, right after the 2-byte start-of-image marker, ahead of
        // every segment the encoder wrote.
        if (exifOrientation != 0)
            jpeg.insert(2, exifOrientationSegment(static_cast<quint16>(exifOrientation)));
        const QString path = m_folder.filePath(u"oriented.jpg"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(jpeg), jpeg.size());
        file.close();

        QImageReader original(path);
        // Qt's reader must see a transformation for orientations 2 to 8 and none for 0 or 1, so
        // the reference below really differs between rows.
        QCOMPARE(original.transformation() != QImageIOHandler::TransformationNone,
                 exifOrientation > 1);
        // With auto-transform on, the reference is the image as it is meant to be seen, which is
        // what the paste must equal.
        original.setAutoTransform(true);
        const QImage expected = original.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!expected.isNull());

        ClipboardService::copyImage(path);
        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        const QImage pasted = QImage::fromData(png.bytes, "PNG");
        QVERIFY2(!pasted.isNull(), "image/png does not hold a PNG");
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), expected);
    }

    // While the foreground is busy (a handoff arriving) the PNG is not made, unless a paste
    // asks for it; once the foreground is free it is made without being asked.
    void busyForegroundDefersThePng_data()
    {
        QTest::addColumn<bool>("pasteWhileBusy");
        QTest::newRow("made once free") << false;
        QTest::newRow("made at once for a paste") << true;
    }
    void busyForegroundDefersThePng()
    {
        QFETCH(bool, pasteWhileBusy);
        const QString path = m_folder.filePath(u"deferred.jpg"_qs);
        QVERIFY(patternImage().save(path, "JPEG", 90));
        const QImage expected = QImageReader(path).read().convertToFormat(QImage::Format_RGB32);

        // With no settling time, freeing the hold lets waiters go at once.
        const ActivityGate foreground(std::chrono::milliseconds(0));
        std::optional<ActivityGate::Hold> busy = foreground.hold();
        QThreadPool pool;
        auto owned = std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "jpeg",
                                                    expected.size(), &pool, foreground);
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);
        // The single waiter is the PNG work, held back by the busy foreground.
        QTRY_COMPARE(foreground.waiters(), 1);
        QVERIFY(!data->isPngReady());

        if (!pasteWhileBusy) {
            busy.reset();
            QTRY_VERIFY_WITH_TIMEOUT(data->isPngReady(), 20000);
        }
        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        QCOMPARE(QImage::fromData(png.bytes, "PNG").convertToFormat(QImage::Format_RGB32),
                 expected);
        // After a paste made while busy, the hold is still taken: the PNG was made on demand
        // without waiting for the foreground to be freed.
        QCOMPARE(foreground.isHeld(), pasteWhileBusy);
    }

    // A PNG larger than one X request cannot be set on the requestor's window at once; it
    // goes in increments. Noise keeps the PNG that large.
    void pasteOfAPngLargerThanOneXRequest()
    {
        const QImage noise = noiseImage(QSize(3000, 3000), 7);
        const QString path = m_folder.filePath(u"noise.bmp"_qs);
        QVERIFY(noise.save(path, "BMP"));

        auto owned =
            std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "bmp", noise.size());
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);
        // The test waits for the PNG before pasting, so the read does not have to outlast the
        // encode of a 9-megapixel image.
        QTRY_VERIFY_WITH_TIMEOUT(data->isPngReady(), 60000);

        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        // 3000 x 3000 noise at 3 bytes a pixel is 27,000,000 bytes of pixels, and since noise
        // barely compresses, its PNG stays above the 16 MiB checked here.
        QVERIFY2(png.bytes.size() > 16 * 1024 * 1024, "the PNG fits one X request");
        QCOMPARE(QImage::fromData(png.bytes, "PNG").convertToFormat(QImage::Format_RGB32), noise);
    }

    // A PNG larger than one piece goes to the requestor in increments as it is made, to
    // every requestor at once, byte for byte what the clipboard holds.
    void pngStreamedInIncrements_data()
    {
        QTest::addColumn<int>("requestors");
        QTest::newRow("one requestor") << 1;
        QTest::newRow("two requestors at once") << 2;
    }
    void pngStreamedInIncrements()
    {
        QFETCH(int, requestors);
        const QString path = writeNoiseJpeg(m_folder.filePath(u"streamed.jpg"_qs));
        QVERIFY(!path.isEmpty());

        ClipboardService::copyImage(path);
        std::vector<std::unique_ptr<QProcess>> pastes;
        for (int i = 0; i < requestors; ++i) {
            pastes.push_back(std::make_unique<QProcess>());
            pastes.back()->start(u"xclip"_qs, {u"-selection"_qs, u"clipboard"_qs, u"-o"_qs,
                                               u"-t"_qs, u"image/png"_qs});
        }
        // The requestor starts after the xclip processes, so all of the requests are in flight
        // together.
        StepwiseRequestor stepwise;
        QVERIFY(stepwise.isConnected());
        // The comma expression takes pieces and then reports whether the transfer is done. Each
        // retry runs both again and runs the event loop, so the owner can answer. INT_MAX puts no
        // limit on the pieces taken.
        QTRY_VERIFY_WITH_TIMEOUT((stepwise.step(INT_MAX), stepwise.isDone()), 30000);
        for (const auto& paste : pastes)
            QTRY_COMPARE_WITH_TIMEOUT(paste->state(), QProcess::NotRunning, 30000);

        // Asked of the clipboard only after every transfer has ended. It is the reference that
        // each reader's bytes must match.
        const QByteArray expected =
            QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)->data(u"image/png"_qs);
        QVERIFY2(expected.size() > X11SelectionResponder::largestPieceBytes,
                 "the PNG fits one piece");
        QVERIFY(stepwise.isIncremental());
        // More than one piece proves the PNG really went in increments and was not sent whole.
        QCOMPARE_GT(stepwise.pieces(), 1);
        QCOMPARE(stepwise.bytes(), expected);
        for (const auto& paste : pastes) {
            QCOMPARE(paste->exitCode(), 0);
            QCOMPARE(paste->readAllStandardOutput(), expected);
        }
        const QImage original = QImageReader(path).read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(QImage::fromData(expected, "PNG").convertToFormat(QImage::Format_RGB32), original);
    }

    // A transfer stopped after its first piece: the requestor goes away, which must not hold
    // up the next; or the clipboard is replaced meanwhile, and the transfer begun is finished.
    void transferInterrupted_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("requestor goes away") << false;
        QTest::newRow("copy replaced meanwhile") << true;
    }
    void transferInterrupted()
    {
        QFETCH(bool, replaced);
        const QString path = writeNoiseJpeg(m_folder.filePath(u"interrupted.jpg"_qs));
        QVERIFY(!path.isEmpty());

        // Made here rather than asked of the clipboard, which would wait for the whole PNG:
        // the copy is to be replaced while its PNG is still being made.
        const QByteArray expected = PngEncoder::encode(
            JpegBandReader::read(path, FileMimeData::decodeBudgetBytes).image, nullptr);
        QVERIFY(!expected.isEmpty());

        ClipboardService::copyImage(path);
        StepwiseRequestor halfway;
        QVERIFY(halfway.isConnected());
        // step(1) takes exactly one piece and then stops deleting the property, so the transfer
        // halts after that piece.
        QTRY_COMPARE_WITH_TIMEOUT((halfway.step(1), halfway.pieces()), 1, 30000);
        QVERIFY(halfway.isIncremental());
        QVERIFY(!halfway.isDone());

        if (replaced) {
            ClipboardService::copyText(u"something else"_qs);
            // After the replacement, the transfer already begun still runs to its end with the old
            // PNG, while the clipboard itself now offers the new text.
            QTRY_VERIFY_WITH_TIMEOUT((halfway.step(INT_MAX), halfway.isDone()), 30000);
            QCOMPARE(halfway.bytes(), expected);
            const XclipOutput text = readWithXclip(u"UTF8_STRING"_qs);
            QVERIFY2(text.ok, qPrintable(text.failure));
            QCOMPARE(text.bytes, "something else");
            return;
        }
        // Leaving disconnects and destroys the requestor's window. The next paste must still
        // receive the complete PNG rather than wait behind the abandoned transfer.
        halfway.leave();
        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        QCOMPARE(png.bytes, expected);
    }

    void copyImageOfNonImageOffersLocationAlone_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // empty: no file

        QTest::newRow("text file") << u"notes.txt"_qs << QByteArray("just some words\n");
        QTest::newRow("text under a PNG name") << u"fake.png"_qs << QByteArray("not a picture");
        // Begins like a JPEG but has no readable header, so no image type may be offered.
        QTest::newRow("JPEG marker, no header")
            << u"cut.jpg"_qs << QByteArray("\xff\xd8\xff\xe0 and then text");
        // Empty content means no file is written, so the path names nothing.
        QTest::newRow("missing file") << u"gone.png"_qs << QByteArray();
    }

    void copyImageOfNonImageOffersLocationAlone()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);

        const QString path = m_folder.filePath(fileName);
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }

        ClipboardService::copyImage(path);

        const QStringList targets = offeredTargets();
        QVERIFY2(!targets.isEmpty(), "nothing on the clipboard");
        QCOMPARE(imageTargets(targets), QStringList());
        // The location is still offered even when no image type is.
        verifyLocationOffered(path);
    }

    void copyImageReplacesText()
    {
        ClipboardService::copyText(u"earlier text"_qs);
        const QString path = m_folder.filePath(u"replacing.png"_qs);
        QVERIFY(patternImage().save(path, "PNG"));

        ClipboardService::copyImage(path);

        const QStringList targets = offeredTargets();
        QVERIFY(targets.contains(u"image/png"_qs));
        // The image replaces the text entirely, so UTF8_STRING is no longer offered.
        QVERIFY(!targets.contains(u"UTF8_STRING"_qs));
    }

    void readCurrentTextFromAnotherProgram_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("target"); // empty: xclip's default text target
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<QString>("expected");

        QTest::newRow("word in blanks and a line break")
            << QByteArray("   code \t\n") << QString() << true << u"code"_qs;
        QTest::newRow("inner line breaks kept")
            << QByteArray("\n first\nsecond \n\n") << QString() << true << u"first\nsecond"_qs;
        // A no-break space and an em space count as blanks and are trimmed like ordinary ones.
        QTest::newRow("no-break spaces trimmed")
            << u"\u00a0 4711\u2003"_qs.toUtf8() << QString() << true << u"4711"_qs;
        // Whitespace alone still reads as text, an empty string rather than no value.
        QTest::newRow("whitespace only")
            << QByteArray(" \n\t \r\n") << QString() << true << QString();

        QImage image = patternImage();
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "PNG"));
        // A clipboard holding only an image gives no text value at all.
        QTest::newRow("image only") << png << u"image/png"_qs << false << QString();
    }

    void readCurrentTextFromAnotherProgram()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, target);
        QFETCH(bool, hasText);
        QFETCH(QString, expected);

        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
        test::OutsideClipboardOwner owner(content, target);
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));
        // Waits for QClipboard::changed so Qt has seen the outside owner take the clipboard before
        // anything is read.
        QTRY_VERIFY(!changed.isEmpty());
        QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());

        const std::optional<QString> text = ClipboardService::readCurrentText();
        QCOMPARE(text.has_value(), hasText);
        if (hasText)
            QCOMPARE(*text, expected);
    }

private:
    void verifyLocationOffered(const QString& path)
    {
        const QByteArray url = fileUrl(QFileInfo(path).absoluteFilePath());
        const XclipOutput uriList = readWithXclip(u"text/uri-list"_qs);
        QVERIFY2(uriList.ok, qPrintable(uriList.failure));
        // The URI list is the single file URL followed by CRLF.
        QCOMPARE(uriList.bytes, url + "\r\n");
        const XclipOutput copiedFiles = readWithXclip(u"x-special/gnome-copied-files"_qs);
        QVERIFY2(copiedFiles.ok, qPrintable(copiedFiles.failure));
        // The copied-files target is "copy", a line break and the URL, with no line break at the
        // end.
        QCOMPARE(copiedFiles.bytes, "copy\n" + url);
    }

    // All the files the slots write live here and go with the test object.
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestClipboardService)
#include "tst_clipboardservice.moc"
