#include "recognition/OcrPreprocessor.h"
#include "support/OffscreenTestMain.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace vellumtide;

namespace {

// Dark lines of DejaVu Sans on a light grey page of the given size, `pixelSize` high.
QImage page(QSize size, int pixelSize, int lineCount)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(235, 235, 230));
    QPainter painter(&image);
    QFont font(u"DejaVu Sans"_qs);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 35));
    for (int i = 0; i < lineCount; ++i) {
        painter.drawText(size.width() / 10, size.height() / 5 + i * pixelSize * 2,
                         u"The water supply will be interrupted on Monday"_qs);
    }
    return image;
}

// Ink of the page inside a rectangle.
int inkIn(const QImage& grey, const QRect& area)
{
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            ink += row[x] < 128 ? 1 : 0;
    }
    return ink;
}

} // namespace

class TestOcrPreprocessor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // How large the page handed to the engine is: a camera's photo is never enlarged (its
    // noise once made a 12-megapixel photo three times larger), small screen text is.
    void pageSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<QSize>("expected");

        QTest::newRow("12 MP photo, halved") << QSize(4000, 3000) << 60 << QSize(2000, 1500);
        QTest::newRow("phone screenshot, as it is") << QSize(1080, 2400) << 36 << QSize(1080, 2400);
    }

    void pageSize()
    {
        QFETCH(QSize, picture);
        QFETCH(int, pixelSize);
        QFETCH(QSize, expected);

        const OcrPreprocessor::Page prepared =
            OcrPreprocessor::prepare(page(picture, pixelSize, 6));
        QCOMPARE(prepared.image.size(), expected);
        QCOMPARE(static_cast<int>(prepared.lines.size()), 6);
    }

    void smallTextIsEnlargedWithinBounds()
    {
        const OcrPreprocessor::Page prepared = OcrPreprocessor::prepare(page({1080, 2400}, 13, 20));
        QVERIFY(prepared.image.width() > 1080);
        QVERIFY(static_cast<double>(prepared.image.width()) * prepared.image.height() <= 6.1e6);
    }

    // The dark seam between two light tiles is no line of text: it would join the tiles'
    // columns into one.
    void seamBetweenTilesIsNoLine()
    {
        QImage image(1080, 400, QImage::Format_RGB32);
        image.fill(QColor(32, 33, 36));
        {
            QPainter painter(&image);
            QFont font(u"DejaVu Sans"_qs);
            font.setPixelSize(32);
            painter.setFont(font);
            for (int col = 0; col < 2; ++col) {
                const QRect tile(40 + col * 510, 100, 490, 180);
                painter.fillRect(tile, QColor(168, 199, 250));
                painter.setPen(QColor(20, 30, 50));
                painter.drawText(tile.adjusted(60, 30, 0, 0), u"Internet"_qs);
                painter.drawText(tile.adjusted(60, 90, 0, 0), u"HomeNet 5G"_qs);
            }
        }
        const OcrPreprocessor::Page prepared = OcrPreprocessor::prepare(image);
        QCOMPARE(static_cast<int>(prepared.lines.size()), 4);
        for (const QRect& line : prepared.lines)
            QVERIFY2(line.width() > line.height(), qPrintable(u"a bar among the lines"_qs));
    }

    // A thin outline around a label is taken off; the label stays.
    void framesAroundTextAreRemoved()
    {
        QImage image(700, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(40, 40, 40), 3));
            painter.drawRoundedRect(QRectF(100, 100, 420, 100), 50, 50);
            QFont font(u"DejaVu Sans"_qs);
            font.setPixelSize(36);
            painter.setFont(font);
            painter.drawText(QRectF(100, 100, 420, 100), Qt::AlignCenter, u"Send message"_qs);
        }
        const OcrPreprocessor::Page prepared = OcrPreprocessor::prepare(image);
        // The outline's straight top edge, clear of the label.
        QCOMPARE(inkIn(prepared.image, QRect(180, 96, 260, 10)), 0);
        QVERIFY(inkIn(prepared.image, QRect(150, 130, 320, 40)) > 500);
    }
};

int main(int argc, char* argv[])
{
    // The test images need fonts, not a display.
    return runOffscreenTest<TestOcrPreprocessor>(argc, argv);
}

#include "tst_ocrpreprocessor.moc"
