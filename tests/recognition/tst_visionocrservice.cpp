/*
 * Tests the text recognition service end to end. Each test draws a picture with QPainter, saves it
 * in a temporary folder, passes the path to VisionOCRService::recognizeText, and waits on the
 * returned future with QTRY macros, which keep the event loop spinning. A result holds either the
 * recognised text, with lines joined by newlines, or an Error carrying a domain, code and
 * description. The picture builders in the anonymous namespace reproduce hard cases, and the
 * difficult pictures are scored by character edits rather than exact equality. QTest runs the
 * slots in declaration order, which engineLoadedByTheFirstRecognition relies on; cleanupTestCase
 * drains the worker pool before the process exits.
 */
#include "model/WorkerPools.h"
#include "recognition/VisionOCRService.h"
#include "support/OffscreenTestMain.h"
#include "support/TextAccuracy.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTransform>

#include <cerrno>
#include <vector>

using namespace vellumtide;

namespace {

// Upper bound, in milliseconds, for every wait on a recognition and for draining the pool in
// cleanupTestCase. A test that runs past it fails instead of hanging.
constexpr int kRecognitionTimeoutMs = 60000;

// Threads of this process that Qt's thread pool started and that have not exited yet. Pool
// threads are detached: QThreadPool::waitForDone() returns once they have finished their work,
// while each may still be releasing its thread data.
int livePoolThreads()
{
    // The count covers only threads that exist at the moment of reading, so callers poll it rather
    // than trusting a single call.
    int count = 0;
    // On Linux, each thread of the process has its own directory here, and each holds a comm file
    // with the thread's name.
    const QDir tasks(u"/proc/self/task"_qs);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + u"/comm"_qs));
        // "Thread (pooled)" is 15 characters, just within the kernel's limit for comm, so it
        // compares whole; trimmed() drops the trailing newline. A thread that exits between the
        // listing and the open fails to open and is not counted.
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)")
            ++count;
    }
    return count;
}
// DejaVu Sans at this size reads back exactly with Tesseract's English model.
constexpr int kFontPixelSize = 32;
// Baseline-to-baseline distance. With 32 px type it leaves about 24 px of clear space between
// lines.
constexpr int kLineHeight = 56;
// Blank border around the text in textImage, and the left edge of the text in several builders.
constexpr int kMargin = 40;

// initTestCase checks that this family really resolves, since QFont substitutes another font
// silently.
const QString kFontFamily = u"DejaVu Sans"_qs;
// Edits allowed between the reading of a difficult picture and its text: a stray or lost
// punctuation mark, a confused letter.
constexpr qsizetype kFewCharacters = 3;

// Pixel size, not point size, so the glyphs come out the same in pixels whatever DPI the offscreen
// platform reports.
QFont testFont()
{
    QFont font(kFontFamily);
    font.setPixelSize(kFontPixelSize);
    return font;
}

// Black text lines on white, one per entry.
QImage textImage(const QStringList& lines)
{
    // Height is two margins plus one pitch per line: three lines give 80 + 168 = 248 px, and an
    // empty list gives the 80 px blank page used by the "blank" row.
    QImage image(900, 2 * kMargin + kLineHeight * static_cast<int>(lines.size()),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(testFont());
    painter.setPen(Qt::black);
    // Baseline of line i is 40 + 56·(i + 1) − 16, so the lines sit at 80, 136, 192 and so on, each
    // inside its own 56 px slot.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(kMargin, kMargin + kLineHeight * (i + 1) - 16, lines.at(i));
    return image;
}

// Lines drawn from (x, firstBaseline) down, kLineHeight apart.
void drawLines(QPainter& painter, const QStringList& lines, int x, int firstBaseline)
{
    // Overrides any font already on the painter, so callers choose only the pen.
    painter.setFont(testFont());
    // Baselines run firstBaseline, +56, +112 and so on.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(x, firstBaseline + kLineHeight * i, lines.at(i));
}

// Dark-mode chat: a grey incoming bubble and a green outgoing one, light text in both, on a
// near-black page. The green's grey lies on the page's side of any single cut-off.
QImage darkChat(const QStringList& incoming, const QStringList& outgoing)
{
    QImage image(900, 520, QImage::Format_RGB32);
    // Page near black, so the grey bubble below is only about 20 levels brighter than it.
    image.fill(QColor(18, 18, 18));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(38, 45, 49));
    // Bubble height is 50 px of padding plus 56 per line. Two lines give 162 px from y = 30, which
    // holds the baselines at 90 and 146.
    painter.drawRoundedRect(
        QRectF(30, 30, 560, 50.0 + kLineHeight * static_cast<double>(incoming.size())), 28, 28);
    painter.setBrush(QColor(0, 92, 75));
    painter.drawRoundedRect(
        QRectF(250, 250, 620, 50.0 + kLineHeight * static_cast<double>(outgoing.size())), 28, 28);
    painter.setPen(QColor(233, 237, 239));
    // Both calls share the light pen set just above. The outgoing text at 310 and 366 falls inside
    // the green bubble, which starts at y = 250.
    drawLines(painter, incoming, 60, 90);
    drawLines(painter, outgoing, 280, 310);
    return image;
}

// A settings page dimmed to 45 % behind a white dialog: rows above and below it stay visible.
QImage dialogOverDimmedPage(const QStringList& above, const QStringList& dialog,
                            const QStringList& below)
{
    QImage image(900, 900, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(32, 33, 36));
    drawLines(painter, above, kMargin, 70);
    drawLines(painter, below, kMargin, 720);
    // Black at alpha 140 over everything drawn so far leaves about 45 % of the brightness: white
    // becomes about 115 and the 32-level text about 14. Only rows drawn before this fill are
    // dimmed; the dialog drawn next stays bright.
    painter.fillRect(image.rect(), QColor(0, 0, 0, 140));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 252));
    // The dialog starts at y = 240, and two lines make it 172 px tall, ending at 412. The rows
    // above (baselines 70 and 126) and below (720 and 776) stay outside it.
    painter.drawRoundedRect(
        QRectF(20, 240, 860, 60.0 + kLineHeight * static_cast<double>(dialog.size())), 30, 30);
    painter.setPen(QColor(60, 60, 65));
    drawLines(painter, dialog, 60, 300);
    return image;
}

// White text on a blue gradient, as weather screens have: the upper text sits on a background
// darker than the cut-off, the lower on one lighter.
QImage gradientScreen(const QStringList& lines)
{
    // The extra 200 px stretch the gradient past the text, so the lines sit on clearly different
    // shades.
    QImage image(900, 2 * kMargin + kLineHeight * static_cast<int>(lines.size()) + 200,
                 QImage::Format_RGB32);
    QPainter painter(&image);
    // Vertical gradient over the full height: dark blue at the top, light blue at the bottom.
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(30, 60, 114));
    sky.setColorAt(1, QColor(140, 200, 255));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::white);
    drawLines(painter, lines, kMargin, kMargin + 100);
    return image;
}

// A printed page photographed turned by 3 degrees on a dark table, in light that falls off
// towards one corner.
QImage turnedDocumentPhoto(const QStringList& lines)
{
    QImage page(860, 2 * kMargin + kLineHeight * static_cast<int>(lines.size()),
                QImage::Format_RGB32);
    {
        QPainter painter(&page);
        // Diagonal gradient from near-white at the top-left to about 150 at the bottom-right, so
        // the paper's level changes across the text.
        QLinearGradient light(0, 0, page.width(), page.height());
        light.setColorAt(0, QColor(250, 248, 240));
        light.setColorAt(1, QColor(150, 148, 140));
        painter.fillRect(page.rect(), light);
        painter.setPen(QColor(30, 30, 35));
        drawLines(painter, lines, kMargin, kMargin + 40);
    }
    // The 80 px dark border on each side keeps the turned page's corners inside the photo.
    QImage photo(page.width() + 160, page.height() + 160, QImage::Format_RGB32);
    photo.fill(QColor(70, 60, 50));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter turns about the photo's centre: it moves the origin there, rotates, then draws
    // the page centred on the origin. In Qt's y-down coordinates a negative angle turns the page
    // anticlockwise.
    painter.translate(photo.width() / 2.0, photo.height() / 2.0);
    painter.rotate(-3.0);
    painter.drawImage(QPointF(-page.width() / 2.0, -page.height() / 2.0), page);
    return photo;
}

// An article beside a sidebar in smaller type: the sidebar's lines fall between the
// article's, so that a reading across the page would interleave them.
QImage articleWithSidebar(const QStringList& article, const QStringList& sidebar)
{
    QImage image(1080, 2 * kMargin + kLineHeight * static_cast<int>(article.size()),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QColor(32, 33, 36));
    QFont body(kFontFamily);
    // The article uses 30 px type with baselines 52 apart from 80; the sidebar uses 24 px type at
    // x = 720 with baselines 37 apart from 92. So 80, 132, 184 interleave with 92, 129, 166, 203,
    // and no row is shared.
    body.setPixelSize(30);
    painter.setFont(body);
    for (int i = 0; i < article.size(); ++i)
        painter.drawText(kMargin, 80 + 52 * i, article.at(i));
    QFont side(kFontFamily);
    side.setPixelSize(24);
    painter.setFont(side);
    for (int i = 0; i < sidebar.size(); ++i)
        painter.drawText(720, 92 + 37 * i, sidebar.at(i));
    return image;
}

// Labels inside outlined buttons over a mottled picture, and a status bar whose battery icon
// stands right beside its percentage.
QImage framedLabels(const QStringList& buttons, const QString& clock, const QString& battery)
{
    QImage image(900, 420, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diagonal green-to-brown gradient stands in for the mottled photo behind the labels.
    QLinearGradient photo(0, 0, 900, 420);
    photo.setColorAt(0, QColor(70, 90, 60));
    photo.setColorAt(1, QColor(150, 130, 100));
    painter.fillRect(image.rect(), photo);
    painter.setFont(testFont());
    painter.setPen(Qt::white);
    painter.drawText(kMargin, 60, clock);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    // Battery outline from x = 690 to 734 with a solid fill inside. The percentage starts at 750,
    // a few pixels to its right.
    painter.drawRoundedRect(QRectF(690, 36, 44, 24), 5, 5);
    painter.fillRect(QRectF(695, 41, 30, 14), Qt::white);
    painter.drawText(750, 60, battery);
    for (int i = 0; i < buttons.size(); ++i) {
        // Buttons 390 px wide and 100 px tall at x = 40 and 470. A corner radius of 50 turns each
        // end into a half-circle.
        const QRectF frame(kMargin + 430.0 * i, 200, 390, 100);
        painter.drawRoundedRect(frame, 50, 50);
        // The text drawn inside the frame rectangle with AlignCenter is centred in the button. The
        // 3 px white pen from the outline also gives the text its colour.
        painter.drawText(frame, Qt::AlignCenter, buttons.at(i));
    }
    return image;
}

// A phone's status bar: the clock, then signal bars of rising height, the Wi-Fi wedge and a
// battery outline packed together, the battery right against its percentage.
QImage statusBar(const QString& clock, const QString& percent)
{
    const QColor ink(32, 33, 36);
    QImage image(900, 140, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(testFont());
    painter.setPen(ink);
    painter.drawText(kMargin, 80, clock);
    // Right-aligns the percentage so that its advance ends at x = 860.
    const int textLeft = 860 - painter.fontMetrics().horizontalAdvance(percent);
    painter.drawText(textLeft, 80, percent);
    // The battery body is 42 px wide, so body.right() is textLeft − 5.
    const QRect body(textLeft - 46, 56, 42, 24);
    painter.setPen(QPen(ink, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 4, 4);
    // The tip spans from body.right() + 1 to textLeft, which is 4 px wide, joining the battery to
    // the first digit.
    painter.fillRect(QRect(body.right() + 1, 63, textLeft - body.right() - 1, 10), ink);
    // Charge level inside the outline, inset 5 px from three sides and 12 px from the right.
    painter.fillRect(body.adjusted(5, 5, -12, -5), ink);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // drawPie takes angles in sixteenths of a degree: a 90° wedge starting at 45°, opening upwards
    // and ending 4 px left of the battery.
    painter.drawPie(QRect(body.left() - 40, 50, 36, 52), 45 * 16, 90 * 16);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(QRect(body.left() - 80 + 9 * i, 80 - 6 * (i + 1), 5, 6 * (i + 1)), ink);
    return image;
}

// A 720-pixel-wide screen's feed: each entry's title over its time in smaller grey type.
QImage feedWithTimes(const QStringList& titles, const QStringList& times, int timePixelSize)
{
    // Each entry takes 110 px, plus 60 px at the top for the first baseline.
    QImage image(720, 60 + 110 * static_cast<int>(titles.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont title(kFontFamily);
    title.setPixelSize(26);
    QFont time(kFontFamily);
    time.setPixelSize(timePixelSize);
    for (int i = 0; i < titles.size(); ++i) {
        painter.setFont(title);
        painter.setPen(QColor(32, 33, 36));
        painter.drawText(120, 60 + 110 * i, titles.at(i));
        painter.setFont(time);
        painter.setPen(QColor(101, 103, 107));
        // The time sits 38 px below its title in grey, at the size the caller passes; the data row
        // uses 22 px.
        painter.drawText(120, 98 + 110 * i, times.at(i));
    }
    return image;
}

// A monitor photographed at an angle by a 12-megapixel camera: a screen with a dark title bar
// above dark text on light grey, in perspective on a dark desk, with the moire of the screen's
// pixels as faint slanted stripes over the whole photo.
QImage screenAtAnAngle(const QString& title, const QStringList& lines, const QPolygonF& corners)
{
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(240, 240, 238));
    {
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::Antialiasing);
        // Dark title bar 90 px tall, with light heading text on it, above the light body.
        painter.fillRect(QRect(0, 0, 1920, 90), QColor(40, 44, 52));
        QFont heading(kFontFamily);
        heading.setPixelSize(42);
        painter.setFont(heading);
        painter.setPen(QColor(230, 230, 230));
        painter.drawText(40, 62, title);
        QFont body(kFontFamily);
        body.setPixelSize(58);
        painter.setFont(body);
        painter.setPen(QColor(25, 25, 25));
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(120, 260 + 100 * i, lines.at(i));
    }
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(QColor(28, 28, 30));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform warp;
    const QPolygonF flat{QPointF(0, 0), QPointF(1920, 0), QPointF(1920, 1080), QPointF(0, 1080)};
    // Maps the screen's corners, in the order top-left, top-right, bottom-right, bottom-left, onto
    // the given corners. If no transform exists, the screen is not drawn and the photo holds only
    // the desk and the stripes.
    if (QTransform::quadToQuad(flat, corners, warp)) {
        painter.setTransform(warp);
        painter.drawImage(0, 0, screen);
        painter.resetTransform();
    }
    // Translucent 2 px lines every 7 px, each slanting 330 px across the full height. Starting at
    // −400 lets the stripes reach the bottom-left corner too.
    painter.setPen(QPen(QColor(0, 0, 0, 40), 2));
    for (int x = -400; x < 4000; x += 7)
        painter.drawLine(x, 0, x + 330, 3000);
    return photo;
}

// Places with a red map pin right before their names, and chat lines with a yellow face right
// after their last word: icons in colour touching text in none.
QImage colouredIconsAgainstText(const QStringList& places, const QStringList& chat)
{
    // 120 px plus two line pitches (112 px) per entry: three places and two chat lines give 680
    // px.
    QImage image(900, 120 + kLineHeight * 2 * static_cast<int>(places.size() + chat.size()),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(testFont());
    const QFontMetrics metrics(testFont());
    int baseline = 80;
    for (const QString& place : places) {
        const int left = 110;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(217, 48, 37));
        // The pin's circle ends at x = 110, exactly where the place name starts, so pin and first
        // letter touch. Its point reaches 8 px below the baseline.
        painter.drawEllipse(QRectF(left - 28, baseline - 32, 28, 28));
        painter.drawPolygon(QPolygonF{QPointF(left - 28, baseline - 18),
                                      QPointF(left, baseline - 18),
                                      QPointF(left - 14, baseline + 8)});
        painter.setBrush(Qt::white);
        // White hole in the pin's head, as on map markers.
        painter.drawEllipse(QRectF(left - 19, baseline - 23, 10, 10));
        painter.setPen(QColor(32, 33, 36));
        painter.drawText(left, baseline, place);
        baseline += 2 * kLineHeight;
    }
    for (const QString& words : chat) {
        painter.setPen(QColor(32, 33, 36));
        painter.drawText(kMargin, baseline, words);
        // One pixel past the text's advance, so the face touches the last word.
        const int end = kMargin + metrics.horizontalAdvance(words) + 1;
        painter.setPen(QPen(QColor(200, 140, 0), 2));
        painter.setBrush(QColor(255, 200, 40));
        painter.drawEllipse(QRectF(end, baseline - 36, 44, 44));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(60, 40, 0));
        painter.drawEllipse(QRectF(end + 12, baseline - 23, 5, 7));
        painter.drawEllipse(QRectF(end + 27, baseline - 23, 5, 7));
        painter.setPen(QPen(QColor(60, 40, 0), 3));
        painter.setBrush(Qt::NoBrush);
        // Arc from 200°, spanning 140° through the bottom of its rectangle: the smile.
        painter.drawArc(QRectF(end + 11, baseline - 21, 22, 20), 200 * 16, 140 * 16);
        baseline += 2 * kLineHeight;
    }
    return image;
}

// Coloured banners, each with a white bell before its white title: the colour is the
// background here, and the letters beside the bell stay.
QImage bannersWithBells(const QStringList& titles)
{
    // The three colours repeat in turn through the banners, by i % 3.
    const std::vector<QColor> colours{QColor(217, 48, 37), QColor(30, 142, 62),
                                      QColor(26, 115, 232)};
    QImage image(900, 60 + 240 * static_cast<int>(titles.size()), QImage::Format_RGB32);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(testFont());
    for (int i = 0; i < titles.size(); ++i) {
        const int top = 30 + 240 * i;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[static_cast<std::size_t>(i) % colours.size()]);
        painter.drawRoundedRect(QRectF(20, top, 860, 200), 24, 24);
        painter.setBrush(Qt::white);
        // Upper half of an ellipse for the bell's dome, then a 6 px bar for its rim, both ending
        // at x = 104; the white title starts at 130.
        painter.drawPie(QRectF(60, top + 40, 44, 56), 0, 180 * 16);
        painter.drawRect(QRectF(60, top + 66, 44, 6));
        painter.setPen(Qt::white);
        painter.drawText(130, top + 78, titles.at(i));
    }
    return image;
}

using Recognition = Result<QString, Error>;

} // namespace

// Every slot writes its pictures into the one temporary folder m_folder, and some reuse a file
// name, such as first.png.
class TestVisionOCRService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Stops the run at once if the folder could not be created or the font resolves to a
        // substitute, since every reading below depends on both.
        QVERIFY(m_folder.isValid());
        QVERIFY2(QFontInfo(testFont()).family() == kFontFamily,
                 "DejaVu Sans is not installed (fonts-dejavu-core)");
    }

    // The leak check at exit would otherwise race with pool threads still tearing down.
    void cleanupTestCase()
    {
        // First waits until the pool has no queued or running work, then polls until its detached
        // threads have actually exited.
        QVERIFY(WorkerPools::computing()->waitForDone(kRecognitionTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(livePoolThreads(), 0, kRecognitionTimeoutMs);
    }

    // Tesseract and the libraries it brings cost memory in a program that may never read a
    // picture: they come in with the first recognition. Runs before any other recognition.
    void engineLoadedByTheFirstRecognition()
    {
        const auto mapsTesseract = [] {
            // /proc/self/maps lists every file mapped into the process, so a loaded libtesseract
            // appears there by name.
            QFile maps(u"/proc/self/maps"_qs);
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libtesseract");
        };
        // Holds only if no recognition has run yet in this process, which is why this slot is
        // declared before the others.
        QVERIFY(!mapsTesseract());
        const QString path = m_folder.filePath(u"first.png"_qs);
        QVERIFY(textImage({u"First of all"_qs}).save(path, "PNG"));
        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
        // On failure, the error's description becomes the test's message.
        QVERIFY2(result, qPrintable(result.hasValue() ? QString() : result.error().description));
        QCOMPARE(*result, u"First of all"_qs);
        QVERIFY(mapsTesseract());
    }

    void recognizesText_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("format");

        const QStringList three{u"The quick brown fox"_qs, u"jumps over the lazy dog"_qs,
                                u"Pack my box with five dozen"_qs};
        QTest::newRow("three lines, PNG") << three << QByteArray("PNG");
        QTest::newRow("three lines, JPEG") << three << QByteArray("JPEG");
        QTest::newRow("one line") << QStringList{u"Meeting moved to Thursday"_qs}
                                  << QByteArray("PNG");
        // No lines give a blank page, and the expected text is the empty string that joining no
        // lines produces.
        QTest::newRow("blank") << QStringList() << QByteArray("PNG");
    }

    void recognizesText()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, format);

        // The file is named after the data tag, with no extension. The format is passed to save
        // explicitly, so recognition has to tell PNG from JPEG by the content.
        const QString path = m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(textImage(lines).save(path, format.constData(), 95));

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        // Exactly one result, not a stream of partial ones.
        QCOMPARE(future.resultCount(), 1);
        const Recognition result = future.result();
        QVERIFY2(result, qPrintable(result.hasValue() ? QString() : result.error().description));
        // One line yields text with no newline; the blank page yields an empty string.
        QCOMPARE(*result, lines.join(u'\n'));
    }

    // Screens and photos on which one cut-off for the whole picture loses text: each region is
    // read against its own background.
    void readsTextOnDifficultBackgrounds_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QStringList>("lines");

        const QStringList incoming{u"Are you still coming tonight?"_qs,
                                   u"The table is booked for eight."_qs};
        const QStringList outgoing{u"Yes, I will be a bit late"_qs,
                                   u"because the train is delayed"_qs};
        QTest::newRow("light text on dark bubbles")
            << darkChat(incoming, outgoing) << QByteArray("PNG") << incoming + outgoing;

        const QStringList above{u"Photos and videos"_qs, u"Documents and files"_qs};
        const QStringList dialog{u"Delete 214 files?"_qs, u"You cannot undo this action."_qs};
        const QStringList below{u"Free up space"_qs, u"Cloud storage"_qs};
        QTest::newRow("dialog over a dimmed page") << dialogOverDimmedPage(above, dialog, below)
                                                   << QByteArray("PNG") << above + dialog + below;

        const QStringList weather{u"Amsterdam"_qs, u"Light rain until four"_qs,
                                  u"Wind from the west"_qs, u"Sunset at a quarter to nine"_qs};
        QTest::newRow("white text on a gradient")
            << gradientScreen(weather) << QByteArray("PNG") << weather;

        const QStringList minutes{
            u"The meeting opened at seven."_qs, u"The roof above stairwell B will"_qs,
            u"be repaired in November, paid"_qs, u"for by the reserve fund. Bicycle"_qs,
            u"storage is the next item."_qs};
        QTest::newRow("document photo turned by 3 degrees")
            << turnedDocumentPhoto(minutes) << QByteArray("JPEG") << minutes;
        // A camera's picture (above 6 megapixels), stored as the phone was held.
        const QImage small = turnedDocumentPhoto(minutes);
        const QImage large =
            small.scaled(small.size() * 3.6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Turned 90° and 180°, the photo is stored as the phone was held, yet the expected text is
        // the upright lines.
        QTest::newRow("camera photo taken sideways")
            << large.transformed(QTransform().rotate(90)) << QByteArray("JPEG") << minutes;
        QTest::newRow("camera photo taken upside down")
            << large.transformed(QTransform().rotate(180)) << QByteArray("JPEG") << minutes;

        const QStringList article{
            u"The council approved the plans"_qs, u"for the old harbour district on"_qs,
            u"Tuesday evening after a debate."_qs, u"Work on the housing starts next"_qs,
            u"spring, the tram a year later."_qs};
        const QStringList sidebar{u"Bridge closed in May"_qs,   u"Night trains return"_qs,
                                  u"Market hall on Sundays"_qs, u"New bike lanes"_qs,
                                  u"Ferry times change"_qs,     u"Library opens late"_qs};
        QTest::newRow("article beside a sidebar, each whole")
            << articleWithSidebar(article, sidebar) << QByteArray("PNG") << article + sidebar;

        QTest::newRow("outlined buttons, battery beside its percentage")
            << framedLabels({u"Send message"_qs, u"Call back"_qs}, u"9:41"_qs, u"87%"_qs)
            << QByteArray("PNG") << QStringList{u"9:41 87%"_qs, u"Send message Call back"_qs};
        const QStringList titles{u"Anna replied to you"_qs, u"Chris mentioned you"_qs,
                                 u"Dana shared a link"_qs, u"Backup finished"_qs};
        const QStringList times{u"2 min ago"_qs, u"3 h ago"_qs, u"8 h ago"_qs, u"6 h ago"_qs};
        QStringList feed;
        for (int i = 0; i < titles.size(); ++i)
            feed << titles.at(i) << times.at(i);
        QTest::newRow("times at 22 px keep their word spaces")
            << feedWithTimes(titles, times, 22) << QByteArray("JPEG") << feed;

        const QStringList report{u"Sales grew by eight percent in the third quarter,"_qs,
                                 u"driven by the new online shop and strong demand"_qs,
                                 u"for the spring collection. Costs stayed flat."_qs};
        // Corners in the same order as the flat screen's: top-left, top-right, bottom-right,
        // bottom-left.
        QTest::newRow("monitor photographed at an angle")
            << screenAtAnAngle(
                   u"Quarterly report draft"_qs, report,
                   {QPointF(500, 420), QPointF(3600, 700), QPointF(3500, 2450), QPointF(560, 2700)})
            << QByteArray("JPEG") << QStringList{u"Quarterly report draft"_qs} + report;
        // The left edge spans 1650 px and the right 2450, so the screen narrows steeply towards
        // the left.
        QTest::newRow("monitor photographed steeply from the left")
            << screenAtAnAngle(
                   u"Quarterly report draft"_qs, report,
                   {QPointF(300, 700), QPointF(3700, 300), QPointF(3700, 2750), QPointF(300, 2350)})
            << QByteArray("JPEG") << QStringList{u"Quarterly report draft"_qs} + report;

        const QStringList places{u"Hotel Avenida"_qs, u"Time Out Market"_qs, u"Alfama walk"_qs};
        const QStringList chat{u"See you at the hotel at eight"_qs,
                               u"The tram leaves from stop 28"_qs};
        QTest::newRow("pins and faces in colour against their words")
            << colouredIconsAgainstText(places, chat) << QByteArray("PNG") << places + chat;

        const QStringList bannerTitles{u"Payment failed"_qs, u"Backup complete"_qs,
                                       u"Storage almost full"_qs};
        QTest::newRow("white titles on coloured banners beside a bell")
            << bannersWithBells(bannerTitles) << QByteArray("PNG") << bannerTitles;

        QTest::newRow("battery against its percentage, signal bars")
            << statusBar(u"9:41"_qs, u"87%"_qs) << QByteArray("PNG") << QStringList{u"9:41 87%"_qs};
    }

    void readsTextOnDifficultBackgrounds()
    {
        QFETCH(QImage, image);
        QFETCH(QByteArray, format);
        QFETCH(QStringList, lines);

        const QString path = m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()));
        // JPEG quality 90 adds some compression artefacts to these pictures.
        QVERIFY(image.save(path, format.constData(), 90));

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
        QVERIFY2(result, qPrintable(result.hasValue() ? QString() : result.error().description));
        const QString truth = lines.join(u'\n');
        // Counts the character edits between the expected and the recognised text. Up to
        // kFewCharacters are tolerated, but the newline count checked next must match exactly.
        const TextAccuracy accuracy = TextAccuracy::compare(truth, *result);
        QVERIFY2(accuracy.characterErrors <= kFewCharacters,
                 qPrintable(u"read:\n"_qs + *result + u"\nexpected:\n"_qs + truth));
        // Line by line, in reading order.
        QCOMPARE(result->count(u'\n'), truth.count(u'\n'));
    }

    void transparentBackgroundCountsAsWhite()
    {
        // Same size as textImage's one-line page. Every pixel starts fully transparent, and only
        // the glyphs get any alpha.
        QImage image(textImage({u"Transparent background"_qs}).size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setFont(testFont());
            painter.setPen(Qt::black);
            painter.drawText(kMargin, kMargin + kLineHeight - 16, u"Transparent background"_qs);
        }
        const QString path = m_folder.filePath(u"transparent.png"_qs);
        QVERIFY(image.save(path, "PNG"));

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        // A Result converts to true only when it holds text.
        QVERIFY(future.result());
        QCOMPARE(*future.result(), u"Transparent background"_qs);
    }

    void unreadableFilesFail_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");

        // Errors from the file system keep their errno in the file domain.
        QTest::newRow("missing file")
            << u"missing.png"_qs << QByteArray() << errordomain::file << ENOENT;
        QTest::newRow("text file")
            << u"notes.txt"_qs << QByteArray("plain words\n") << errordomain::textRecognition
            << int(VisionOCRService::notAnImage);
        // The .png name does not make the content an image; the failure is the same as for the
        // .txt file.
        QTest::newRow("text under a PNG name")
            << u"fake.png"_qs << QByteArray("plain words\n") << errordomain::textRecognition
            << int(VisionOCRService::notAnImage);
        // The explicit length 16 keeps the embedded zero bytes, where a C string would stop at the
        // first one.
        QTest::newRow("PNG cut after its header")
            << u"cut.png"_qs << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)
            << errordomain::textRecognition << int(VisionOCRService::notAnImage);
    }

    void unreadableFilesFail()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, domain);
        QFETCH(int, code);

        const QString path = m_folder.filePath(fileName);
        // Empty content means nothing is written, so the missing-file row's path stays absent.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Checks that the whole content was written before recognition reads the file.
            QCOMPARE(file.write(content), content.size());
        }

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
        QVERIFY(!result);
        QCOMPARE(result.error().domain, domain);
        QCOMPARE(result.error().code, code);
        // Every failure must carry a description, not just a domain and code.
        QVERIFY(!result.error().description.isEmpty());
    }

    void folderFails()
    {
        // A folder's path fails in the file domain with EISDIR rather than as a picture that
        // cannot be read.
        auto future = VisionOCRService::recognizeText(m_folder.path());
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        QVERIFY(!future.result());
        QCOMPARE(future.result().error().domain, errordomain::file);
        QCOMPARE(future.result().error().code, EISDIR);
    }

    // Two recognitions at once both finish with their own text, delivered to a continuation
    // on this thread while its event loop keeps running.
    void concurrentRecognitionsKeepTheCallerResponsive()
    {
        const QStringList first{u"First document here"_qs, u"with two lines"_qs};
        const QStringList second{u"Second page of notes"_qs};
        const QString firstPath = m_folder.filePath(u"first.png"_qs);
        const QString secondPath = m_folder.filePath(u"second.png"_qs);
        QVERIFY(textImage(first).save(firstPath, "PNG"));
        QVERIFY(textImage(second).save(secondPath, "PNG"));

        // A 1 ms timer counts event loop iterations. The QTRY wait below spins the loop, so ticks
        // grow only if the caller's thread is not blocked.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();

        // Each continuation writes only its own slot, chosen by deliverTo's argument. The vectors
        // are captured by reference and stay alive because the wait below returns only after both
        // continuations have finished.
        std::vector<QString> delivered(2);
        std::vector<QThread*> deliveryThreads(2, nullptr);
        auto deliverTo = [&](std::size_t slot) {
            return [&, slot](const Recognition& result) {
                deliveryThreads[slot] = QThread::currentThread();
                // An error is recorded with a prefix, so a failed comparison shows its
                // description.
                delivered[slot] = result ? *result : u"error: "_qs + result.error().description;
            };
        };
        // then with this as the context runs the continuation on the test object's thread, through
        // its event loop.
        auto firstDone = VisionOCRService::recognizeText(firstPath).then(this, deliverTo(0));
        auto secondDone = VisionOCRService::recognizeText(secondPath).then(this, deliverTo(1));
        // If both futures are already finished right after recognizeText returns, the work ran
        // synchronously on this thread.
        QVERIFY2(!firstDone.isFinished() || !secondDone.isFinished(),
                 "recognition ran on the calling thread");

        QTRY_VERIFY_WITH_TIMEOUT(firstDone.isFinished() && secondDone.isFinished(),
                                 kRecognitionTimeoutMs);
        QCOMPARE(delivered[0], first.join(u'\n'));
        QCOMPARE(delivered[1], second.join(u'\n'));
        // Both results are delivered on the test thread, not on a pool thread.
        QCOMPARE(deliveryThreads[0], QThread::currentThread());
        QCOMPARE(deliveryThreads[1], QThread::currentThread());
        QVERIFY2(ticks > 0, "the event loop did not run during recognition");
    }

private:
    // QTemporaryDir deletes the folder and its files when the test object is destroyed.
    QTemporaryDir m_folder;
};

// Runs the whole TestVisionOCRService class through the shared helper.
int main(int argc, char* argv[])
{
    // The test images need fonts, not a display.
    return runOffscreenTest<TestVisionOCRService>(argc, argv);
}

#include "tst_visionocrservice.moc"
