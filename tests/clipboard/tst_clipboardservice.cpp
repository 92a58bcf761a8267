#include "clipboard/ClipboardService.h"
#include "clipboard/FileMimeData.h"
#include "clipboard/X11SelectionProbe.h"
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

#include <chrono>
#include <memory>
#include <optional>

using namespace vellumtide;
using test::offeredTargets;
using test::readWithXclip;
using test::XclipOutput;

namespace {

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
    const auto length = static_cast<quint16>(exif.size() + 2);
    QByteArray segment("\xff\xe1", 2);
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
    return segment + exif;
}

QByteArray fileUrl(const QString& absolutePath)
{
    return "file://" + QUrl::toPercentEncoding(absolutePath, "/");
}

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
        QTest::newRow("no X server") << QByteArray(":4093") << QByteArray("owned") << false;
    }

    void readBackComparesWhatTheOwnerGives()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, expected);
        QFETCH(bool, holds);
        test::OutsideClipboardOwner owner("owned");
        QVERIFY2(owner.waitUntilOffered(), qPrintable(owner.errorString()));

        QFuture<bool> check = X11SelectionProbe::check(
            display.isEmpty() ? qgetenv("DISPLAY") : display, "UTF8_STRING", expected);

        QTRY_VERIFY_WITH_TIMEOUT(check.isFinished(), 20000);
        QCOMPARE(check.result(), holds);
    }

    void copySecretTextCarriesThePasswordManagerHint()
    {
        ClipboardService::copySecretText(u"493817"_qs);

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
        QTest::newRow("JPEG") << u"photo.jpg"_qs << QByteArray("JPEG")
                              << QStringList{u"image/png"_qs, u"image/jpeg"_qs};
        QTest::newRow("name to escape in a URL")
            << u"photo one ü#1.png"_qs << QByteArray("PNG") << QStringList{u"image/png"_qs};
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
        original.setDecideFormatFromContent(true);
        const QImage expected = original.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!expected.isNull());
        const QImage pasted = QImage::fromData(png.bytes, "PNG");
        QVERIFY2(!pasted.isNull(), "image/png does not hold a PNG");
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), expected);

        if (expectedImageTypes.contains(u"image/jpeg"_qs)) {
            const XclipOutput jpeg = readWithXclip(u"image/jpeg"_qs);
            QVERIFY2(jpeg.ok, qPrintable(jpeg.failure));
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
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        pool.start([&gate] { gate.acquire(); });
        const auto openGate = qScopeGuard([&gate] { gate.release(); });

        auto owned = std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "jpeg",
                                                    expected.size(), &pool);
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);

        QProcess xclip;
        xclip.start(u"xclip"_qs,
                    {u"-selection"_qs, u"clipboard"_qs, u"-o"_qs, u"-t"_qs, u"image/png"_qs});
        // The event loop keeps running while the request is held.
        QTRY_COMPARE_WITH_TIMEOUT(data->heldPngRequests(), 1, 10000);
        QCOMPARE(xclip.state(), QProcess::Running);

        if (replacedWhileHeld)
            ClipboardService::copyText(u"something else"_qs); // deletes `data`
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
        if (exifOrientation != 0)
            jpeg.insert(2, exifOrientationSegment(static_cast<quint16>(exifOrientation)));
        const QString path = m_folder.filePath(u"oriented.jpg"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(jpeg), jpeg.size());
        file.close();

        QImageReader original(path);
        QCOMPARE(original.transformation() != QImageIOHandler::TransformationNone,
                 exifOrientation > 1);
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

        const ActivityGate foreground(std::chrono::milliseconds(0));
        std::optional<ActivityGate::Hold> busy = foreground.hold();
        QThreadPool pool;
        auto owned = std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "jpeg",
                                                    expected.size(), &pool, foreground);
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);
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
        QCOMPARE(foreground.isHeld(), pasteWhileBusy);
    }

    // A PNG larger than one X request cannot be set on the requestor's window at once; such a
    // paste goes to Qt, which sends it in increments. Noise keeps the PNG that large.
    void pasteOfAPngLargerThanOneXRequest()
    {
        QImage noise(3000, 3000, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
        const QString path = m_folder.filePath(u"noise.bmp"_qs);
        QVERIFY(noise.save(path, "BMP"));

        auto owned =
            std::make_unique<FileMimeData>(QFileInfo(path).absoluteFilePath(), "bmp", noise.size());
        const FileMimeData* data = owned.get();
        QGuiApplication::clipboard()->setMimeData(owned.release(), QClipboard::Clipboard);
        QTRY_VERIFY_WITH_TIMEOUT(data->isPngReady(), 60000);

        const XclipOutput png = readWithXclip(u"image/png"_qs);
        QVERIFY2(png.ok, qPrintable(png.failure));
        QVERIFY2(png.bytes.size() > 16 * 1024 * 1024, "the PNG fits one X request");
        QCOMPARE(QImage::fromData(png.bytes, "PNG").convertToFormat(QImage::Format_RGB32), noise);
    }

    void copyImageOfNonImageOffersLocationAlone_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // empty: no file

        QTest::newRow("text file") << u"notes.txt"_qs << QByteArray("just some words\n");
        QTest::newRow("text under a PNG name") << u"fake.png"_qs << QByteArray("not a picture");
        QTest::newRow("JPEG marker, no header")
            << u"cut.jpg"_qs << QByteArray("\xff\xd8\xff\xe0 and then text");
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
        QTest::newRow("no-break spaces trimmed")
            << u"\u00a0 4711\u2003"_qs.toUtf8() << QString() << true << u"4711"_qs;
        QTest::newRow("whitespace only")
            << QByteArray(" \n\t \r\n") << QString() << true << QString();

        QImage image = patternImage();
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "PNG"));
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
        QCOMPARE(uriList.bytes, url + "\r\n");
        const XclipOutput copiedFiles = readWithXclip(u"x-special/gnome-copied-files"_qs);
        QVERIFY2(copiedFiles.ok, qPrintable(copiedFiles.failure));
        QCOMPARE(copiedFiles.bytes, "copy\n" + url);
    }

    QTemporaryDir m_folder;
};

QTEST_MAIN(TestClipboardService)
#include "tst_clipboardservice.moc"
