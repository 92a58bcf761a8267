#include "imaging/ImageHeader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;

namespace {

QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    return image;
}

// A segment of `length` bytes of metadata (an APP1 block, as EXIF is) put right after the
// JPEG's start marker, ahead of everything else.
QByteArray withMetadata(QByteArray jpeg, int length, int fillBytes = 0)
{
    QByteArray segment(fillBytes, '\xff');
    segment += "\xff\xe1";
    segment += char((length + 2) >> 8);
    segment += char((length + 2) & 0xff);
    segment += QByteArray(length, 'x');
    return jpeg.insert(2, segment);
}

} // namespace

class TestImageHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWhatQtReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("size");

        const QByteArray jpeg = encoded(picture(40, 30), "jpeg");
        QTest::newRow("png") << encoded(picture(37, 21), "png") << QByteArray("png")
                             << QSize(37, 21);
        QTest::newRow("jpeg") << jpeg << QByteArray("jpeg") << QSize(40, 30);
        QTest::newRow("progressive jpeg")
            << encoded(picture(33, 65), "jpeg", true) << QByteArray("jpeg") << QSize(33, 65);
        QTest::newRow("jpeg with 60 KB of metadata first")
            << withMetadata(jpeg, 60000) << QByteArray("jpeg") << QSize(40, 30);
        QTest::newRow("jpeg with fill bytes before a marker")
            << withMetadata(jpeg, 10, 3) << QByteArray("jpeg") << QSize(40, 30);
        QTest::newRow("bmp, read by Qt")
            << encoded(picture(9, 7), "bmp") << QByteArray("bmp") << QSize(9, 7);
        QTest::newRow("jpeg cut before its frame") << jpeg.left(20) << QByteArray() << QSize();
        QTest::newRow("jpeg whose metadata runs past the end")
            << withMetadata(jpeg, 60000).left(3000) << QByteArray() << QSize();
        QByteArray noIhdr = encoded(picture(5, 5), "png");
        noIhdr.replace(12, 4, "JUNK");
        QTest::newRow("png without its header chunk") << noIhdr << QByteArray() << QSize();
        QTest::newRow("text") << QByteArray("just some words, not a picture") << QByteArray()
                              << QSize();
        QTest::newRow("empty file") << QByteArray() << QByteArray() << QSize();
    }
    void readsWhatQtReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, format);
        QFETCH(QSize, size);

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("image"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        const ImageHeader header = ImageHeader::read(path);
        QCOMPARE(header.format, format);
        QCOMPARE(header.size, size);
        const ImageHeader inMemory = ImageHeader::fromBytes(bytes);
        QCOMPARE(inMemory.format, format);
        QCOMPARE(inMemory.size, size);
        // What Qt's own reader finds in the same file.
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.canRead() && reader.size().isValid() ? reader.size() : QSize(), size);
    }

    void missingFileIsNoImage()
    {
        const ImageHeader header = ImageHeader::read(QStringLiteral("/nonexistent/image.jpg"));
        QVERIFY(header.format.isEmpty());
        QVERIFY(!header.size.isValid());
    }
};

QTEST_GUILESS_MAIN(TestImageHeader)
#include "tst_imageheader.moc"
