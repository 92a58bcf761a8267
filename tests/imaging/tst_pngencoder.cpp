#include "imaging/PngEncoder.h"

#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace vellumtide;

namespace {

// Every pixel differs from its neighbours and from the row above, so a wrong filter, a
// shifted row or a lost strip boundary shows.
QImage patternImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgba((x * 7 + y) % 256, (y * 5 + x / 3) % 256, (x * y + 11) % 256,
                                 (x + 2 * y) % 256));
        }
    }
    return image.convertToFormat(format);
}

} // namespace

class TestPngEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesToTheSamePixels_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("withHelpers");
        QTest::addColumn<bool>("hasAlpha");

        // 1200 x 2000 RGB is about 7 MB of rows: several strips.
        QTest::newRow("photo-like RGB, several strips, helpers")
            << patternImage(1200, 2000, QImage::Format_RGB32) << true << false;
        QTest::newRow("photo-like RGB, several strips, calling thread alone")
            << patternImage(1200, 2000, QImage::Format_RGB32) << false << false;
        QTest::newRow("transparency")
            << patternImage(300, 200, QImage::Format_ARGB32) << true << true;
        QTest::newRow("premultiplied transparency")
            << patternImage(301, 199, QImage::Format_ARGB32_Premultiplied) << true << true;
        QTest::newRow("grayscale")
            << patternImage(257, 3, QImage::Format_Grayscale8) << true << false;
        QTest::newRow("24-bit rows of odd width")
            << patternImage(333, 17, QImage::Format_RGB888) << true << false;
        QTest::newRow("one pixel") << patternImage(1, 1, QImage::Format_RGB32) << true << false;
        // One row is larger than a strip's share: one row per strip.
        QTest::newRow("rows wider than a strip")
            << patternImage(800000, 3, QImage::Format_RGB32) << true << false;
    }

    void decodesToTheSamePixels()
    {
        QFETCH(QImage, image);
        QFETCH(bool, withHelpers);
        QFETCH(bool, hasAlpha);

        QThreadPool helpers;
        helpers.setMaxThreadCount(3);
        const QByteArray png = PngEncoder::encode(image, withHelpers ? &helpers : nullptr);

        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage decoded = QImage::fromData(png, "PNG");
        QVERIFY2(!decoded.isNull(), "not a PNG that libpng reads");
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(decoded.hasAlphaChannel(), hasAlpha);
        const QImage::Format common = hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        QCOMPARE(decoded.convertToFormat(common), image.convertToFormat(common));
    }

    void nullImageGivesNothing() { QVERIFY(PngEncoder::encode(QImage(), nullptr).isEmpty()); }

    // The check before each strip may pause the work (the image comes out the same) or give
    // it up at any strip (no image at all, never a truncated one).
    void checkBeforeEachStrip_data()
    {
        QTest::addColumn<int>("giveUpAt"); // the check's call that says no; 0 for never
        QTest::addColumn<bool>("withHelpers");
        QTest::newRow("goes on, helpers") << 0 << true;
        QTest::newRow("goes on, calling thread alone") << 0 << false;
        QTest::newRow("given up at once") << 1 << true;
        QTest::newRow("given up after some strips") << 3 << true;
        QTest::newRow("given up at the last strip") << 4 << false;
    }
    void checkBeforeEachStrip()
    {
        QFETCH(int, giveUpAt);
        QFETCH(bool, withHelpers);
        // 4 strips of 2 MiB of filtered rows.
        const QImage image = patternImage(1024, 2728, QImage::Format_RGB32);
        QThreadPool helpers;
        helpers.setMaxThreadCount(3);
        std::atomic<int> calls{0};
        const QByteArray png =
            PngEncoder::encode(image, withHelpers ? &helpers : nullptr,
                               [&calls, giveUpAt] { return ++calls != giveUpAt; });
        if (giveUpAt != 0) {
            QVERIFY(png.isEmpty());
            return;
        }
        QCOMPARE(calls.load(), 4);
        QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), image);
    }

    // Rows filled in while the strips are encoded, as a decoder does: the PNG is written in
    // order, piece by piece, and is the one made from the finished image; urgent helpers
    // (which the other threads leave the strips to) make the same.
    void rowsFilledWhileEncoding_data()
    {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<bool>("urgent");
        QTest::newRow("calling thread alone") << 0 << false;
        QTest::newRow("helpers") << 3 << false;
        QTest::newRow("urgent helpers") << 3 << true;
    }
    void rowsFilledWhileEncoding()
    {
        QFETCH(int, helpers);
        QFETCH(bool, urgent);
        // 4 strips of 2 MiB of filtered rows.
        const QImage finished = patternImage(1024, 2728, QImage::Format_RGB32);
        QImage filling(finished.size(), QImage::Format_RGB32);
        filling.fill(Qt::black);
        uchar* const pixels = filling.bits(); // before it is shared with the encoder

        std::mutex mutex;
        std::condition_variable rowsChanged;
        int rowsFilled = 0;
        QByteArray png;
        int pieces = 0;
        int wholeReports = 0;
        PngEncoder encoder(filling,
                           [&](QByteArrayView bytes) {
                               png.append(bytes);
                               ++pieces;
                           },
                           {.beforeEachStrip = {},
                            .rowsReady =
                                [&](int rows) {
                                    std::unique_lock lock(mutex);
                                    rowsChanged.wait(lock, [&] { return rowsFilled >= rows; });
                                    return true;
                                },
                            .written = [&] { ++wholeReports; }});
        QThreadPool pool;
        pool.setMaxThreadCount(helpers);
        if (helpers > 0)
            encoder.startHelpers(&pool, urgent);
        std::thread filler([&] {
            for (int y = 0; y < finished.height(); ++y) {
                std::memcpy(pixels + y * filling.bytesPerLine(), finished.constScanLine(y),
                            static_cast<std::size_t>(finished.bytesPerLine()));
                if (y % 64 == 63 || y + 1 == finished.height()) {
                    const std::lock_guard lock(mutex);
                    rowsFilled = y + 1;
                    rowsChanged.notify_all();
                }
            }
        });
        const bool whole = encoder.finish();
        filler.join();

        QVERIFY(whole);
        QCOMPARE(wholeReports, 1);
        QCOMPARE_GT(pieces, 4); // the start, every strip, the end
        QCOMPARE(png, PngEncoder::encode(finished, nullptr));
        QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), finished);
    }

    // A strip held by a background helper that gets no processor (idle priority on a busy
    // machine) does not hold up an urgent thread: it encodes that strip again, writes the
    // whole PNG, and the stalled copy is dropped once it comes.
    void urgentThreadTakesOverAStalledStrip()
    {
        const QImage image = patternImage(1024, 2728, QImage::Format_RGB32); // 4 strips
        QSemaphore stalled;
        QSemaphore resume;
        std::atomic<int> stripsBegun = 0;
        QByteArray png;
        int wholeReports = 0;
        PngEncoder encoder(image, [&](QByteArrayView bytes) { png.append(bytes); },
                           {.beforeEachStrip =
                                [&] {
                                    // The first strip's holder stalls until let go.
                                    if (stripsBegun.fetch_add(1) == 0) {
                                        stalled.release();
                                        resume.acquire();
                                    }
                                    return true;
                                },
                            .rowsReady = {},
                            .written = [&] { ++wholeReports; }});
        QThreadPool background;
        background.setMaxThreadCount(2); // one helper; the calling thread would be the other
        encoder.startHelpers(&background);
        // Let go on every way out, or a failed check would leave the helper stalled.
        const auto letGo = qScopeGuard([&] {
            resume.release();
            background.waitForDone();
        });
        stalled.acquire();

        std::thread urgent(encoder.helper(true));
        urgent.join();
        QCOMPARE(wholeReports, 1);
        const QByteArray written = png;
        QCOMPARE(QImage::fromData(written, "PNG").convertToFormat(QImage::Format_RGB32), image);

        resume.release();
        background.waitForDone();
        QCOMPARE(wholeReports, 1);
        QCOMPARE(png, written);
        QVERIFY(encoder.finish());
    }
};

QTEST_GUILESS_MAIN(TestPngEncoder)
#include "tst_pngencoder.moc"
