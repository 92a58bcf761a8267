#include "recognition/OcrPreprocessor.h"
#include "recognition/PagePerspective.h"
#include "support/OffscreenTestMain.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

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

// A camera's photo of a printed page: `paper` and `ink` levels, each pixel off by up to
// `grain` levels either way (the same draw every run).
QImage photo(int paper, int ink, int grain, int lineCount)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(QColor(paper, paper, paper));
    {
        QPainter painter(&image);
        QFont font(u"DejaVu Serif"_qs);
        font.setPixelSize(64);
        painter.setFont(font);
        painter.setPen(QColor(ink, ink, ink));
        for (int i = 0; i < lineCount; ++i)
            painter.drawText(500, 700 + i * 140,
                             u"Please fill a few bottles the evening before"_qs);
    }
    QRandomGenerator random(27);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int level =
                std::clamp(qGreen(line[x]) + random.bounded(-grain, grain + 1), 0, 255);
            line[x] = qRgb(level, level, level);
        }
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

    // A page photographed in light too dim for a fixed stroke contrast: its text is found, and
    // the camera's grain around it is not taken for text.
    void photoTextIsFoundInAnyLight_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("ink");
        QTest::addColumn<int>("grain");

        QTest::newRow("good light") << 235 << 35 << 12;
        QTest::newRow("dim light, 20 levels of contrast") << 48 << 28 << 12;
        QTest::newRow("dim light, paper at half") << 120 << 80 << 12;
        QTest::newRow("screen in dark mode, light text") << 30 << 200 << 3;
        QTest::newRow("screen in dark mode, grey text") << 30 << 110 << 3;
    }

    void photoTextIsFoundInAnyLight()
    {
        QFETCH(int, paper);
        QFETCH(int, ink);
        QFETCH(int, grain);

        const OcrPreprocessor::Page prepared =
            OcrPreprocessor::prepare(photo(paper, ink, grain, 6));
        QCOMPARE(static_cast<int>(prepared.lines.size()), 6);
        // The text's lines, in the halved page, and nothing outside them.
        const QRect text(240, 300, 1500, 460);
        for (const QRect& line : prepared.lines)
            QVERIFY2(text.contains(line), qPrintable(u"a line outside the text"_qs));
        QCOMPARE(inkIn(prepared.image, QRect(0, 0, 2000, 280)), 0);
        QCOMPARE(inkIn(prepared.image, QRect(0, 800, 2000, 700)), 0);
    }

    // The outline of a light page or screen on a dark desk, as the photo shows it: found when
    // it is a quadrilateral at an angle, to within a cell of the search.
    void pageOutlineIsFound_data()
    {
        QTest::addColumn<QPolygonF>("shape");
        QTest::addColumn<bool>("ellipse");
        QTest::addColumn<bool>("found");

        QTest::newRow("screen at an angle") << QPolygonF{QPointF(250, 210), QPointF(1800, 350),
                                                         QPointF(1750, 1225), QPointF(280, 1350)}
                                            << false << true;
        QTest::newRow("page turned by 7 degrees")
            << QPolygonF{QPointF(490, 60), QPointF(1690, 207), QPointF(1530, 1430),
                         QPointF(330, 1283)}
            << false << true;
        QTest::newRow("upright page, nothing to warp")
            << QPolygonF{QPointF(300, 200), QPointF(1700, 200), QPointF(1700, 1300),
                         QPointF(300, 1300)}
            << false << false;
        QTest::newRow("page running off the photo")
            << QPolygonF{QPointF(-100, 210), QPointF(1800, 350), QPointF(1750, 1225),
                         QPointF(-80, 1450)}
            << false << false;
        QTest::newRow("round lamp")
            << QPolygonF{QPointF(400, 300), QPointF(1600, 1200)} << true << false;
    }

    void pageOutlineIsFound()
    {
        QFETCH(QPolygonF, shape);
        QFETCH(bool, ellipse);
        QFETCH(bool, found);

        QImage photo(2000, 1500, QImage::Format_RGB32);
        photo.fill(QColor(40, 38, 36));
        {
            QPainter painter(&photo);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(225, 225, 220));
            if (ellipse)
                painter.drawEllipse(QRectF(shape.at(0), shape.at(1)));
            else
                painter.drawPolygon(shape);
        }
        const std::optional<QPolygonF> corners = PagePerspective::findPage(photo);
        QCOMPARE(corners.has_value(), found);
        if (!corners)
            return;
        QCOMPARE(corners->size(), 4);
        for (qsizetype i = 0; i < 4; ++i) {
            const QPointF offset = corners->at(i) - shape.at(i);
            QVERIFY2(
                offset.manhattanLength() <= 12.0,
                qPrintable(u"corner %1 off by %2, %3"_qs.arg(i).arg(offset.x()).arg(offset.y())));
        }
    }

    // A map pin in colour drawn against the first letter of a name: the pin goes, the letter
    // stays whole.
    void pinTouchingALetterGoesAlone()
    {
        QImage image(700, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(217, 48, 37));
            painter.drawEllipse(QRectF(82, 68, 28, 28));
            painter.drawPolygon(QPolygonF{QPointF(82, 82), QPointF(110, 82), QPointF(96, 108)});
            painter.setBrush(Qt::white);
            painter.drawEllipse(QRectF(91, 77, 10, 10));
            QFont font(u"DejaVu Sans"_qs);
            font.setPixelSize(32);
            painter.setFont(font);
            painter.setPen(QColor(32, 33, 36));
            painter.drawText(110, 100, u"Time Out Market"_qs);
        }
        const OcrPreprocessor::Page prepared = OcrPreprocessor::prepare(image);
        QCOMPARE(inkIn(prepared.image, QRect(70, 60, 38, 55)), 0);
        // The T's crossbar, from its left end.
        QVERIFY(inkIn(prepared.image, QRect(110, 74, 10, 6)) > 20);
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
