#include "imaging/LargeImage.h"

#include <QTest>

using namespace vellumtide;

class TestLargeImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pixels written through one copy are read back through another after the first has
    // gone; rows are 32-bit aligned whatever the width, as QImage's painting code expects.
    void holdsItsPixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("small, allocated as usual") << QSize(31, 17) << QImage::Format_RGB32;
        QTest::newRow("12 MP colour") << QSize(4000, 3000) << QImage::Format_RGB32;
        QTest::newRow("grey, odd width") << QSize(3001, 2001) << QImage::Format_Grayscale8;
        QTest::newRow("colour with alpha") << QSize(1501, 1499) << QImage::Format_ARGB32;
    }
    void holdsItsPixels()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);

        QImage kept;
        {
            QImage image = largeImage(size, format);
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), size);
            QCOMPARE(image.format(), format);
            QCOMPARE(image.bytesPerLine() % 4, 0);
            uchar* const pixels = image.bits();
            for (int y = 0; y < size.height(); y += 97)
                pixels[qsizetype(y) * image.bytesPerLine() + size.width() - 1] = uchar(y % 251);
            kept = image;
        }
        for (int y = 0; y < size.height(); y += 97)
            QCOMPARE(kept.constScanLine(y)[size.width() - 1], uchar(y % 251));
    }

    void emptySizeIsNull() { QVERIFY(largeImage(QSize(0, 10), QImage::Format_RGB32).isNull()); }
};

QTEST_GUILESS_MAIN(TestLargeImage)
#include "tst_largeimage.moc"
