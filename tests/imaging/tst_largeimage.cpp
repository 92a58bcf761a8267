#include "imaging/LargeImage.h"
#include "support/MemoryMapping.h"

#include <QTest>

#include <cstdint>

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

    // A huge page is only used where all of it lies in one advised mapping: the pixels start
    // on a boundary and the advice reaches the end of their last huge page.
    void pixelsLieInWholeAdvisedHugePages()
    {
        constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
        const QImage image = largeImage(QSize(4000, 3000), QImage::Format_RGB32);
        QVERIFY(!image.isNull());
        const auto start = reinterpret_cast<std::uintptr_t>(image.constBits());
        QCOMPARE(start % hugePage, std::uintptr_t(0));
        const auto mapping = vellumtide::test::mappingHolding(image.constBits());
        QVERIFY(mapping);
        QVERIFY2(mapping->flags.contains(" hg"), mapping->flags.constData());
        const auto bytes = static_cast<std::uintptr_t>(image.sizeInBytes());
        QVERIFY(mapping->to >= start + (bytes + hugePage - 1) / hugePage * hugePage);
    }

    void emptySizeIsNull() { QVERIFY(largeImage(QSize(0, 10), QImage::Format_RGB32).isNull()); }
};

QTEST_GUILESS_MAIN(TestLargeImage)
#include "tst_largeimage.moc"
