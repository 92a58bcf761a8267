#include "recognition/VisionOCRService.h"
#include "support/OffscreenTestMain.h"
#include "support/TextAccuracy.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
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

constexpr int kRecognitionTimeoutMs = 60000;

// Threads of this process that Qt's thread pool started and that have not exited yet. Pool
// threads are detached: QThreadPool::waitForDone() returns once they have finished their work,
// while each may still be releasing its thread data.
int livePoolThreads()
{
    int count = 0;
    const QDir tasks(u"/proc/self/task"_qs);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + u"/comm"_qs));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)")
            ++count;
    }
    return count;
}
// DejaVu Sans at this size reads back exactly with Tesseract's English model.
constexpr int kFontPixelSize = 32;
constexpr int kLineHeight = 56;
constexpr int kMargin = 40;

const QString kFontFamily = u"DejaVu Sans"_qs;
// Edits allowed between the reading of a difficult picture and its text: a stray or lost
// punctuation mark, a confused letter.
constexpr qsizetype kFewCharacters = 3;

QFont testFont()
{
    QFont font(kFontFamily);
    font.setPixelSize(kFontPixelSize);
    return font;
}

// Black text lines on white, one per entry.
QImage textImage(const QStringList& lines)
{
    QImage image(900, 2 * kMargin + kLineHeight * static_cast<int>(lines.size()),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(testFont());
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(kMargin, kMargin + kLineHeight * (i + 1) - 16, lines.at(i));
    return image;
}

// Lines drawn from (x, firstBaseline) down, kLineHeight apart.
void drawLines(QPainter& painter, const QStringList& lines, int x, int firstBaseline)
{
    painter.setFont(testFont());
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(x, firstBaseline + kLineHeight * i, lines.at(i));
}

// Dark-mode chat: a grey incoming bubble and a green outgoing one, light text in both, on a
// near-black page. The green's grey lies on the page's side of any single cut-off.
QImage darkChat(const QStringList& incoming, const QStringList& outgoing)
{
    QImage image(900, 520, QImage::Format_RGB32);
    image.fill(QColor(18, 18, 18));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(38, 45, 49));
    painter.drawRoundedRect(
        QRectF(30, 30, 560, 50.0 + kLineHeight * static_cast<double>(incoming.size())), 28, 28);
    painter.setBrush(QColor(0, 92, 75));
    painter.drawRoundedRect(
        QRectF(250, 250, 620, 50.0 + kLineHeight * static_cast<double>(outgoing.size())), 28, 28);
    painter.setPen(QColor(233, 237, 239));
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
    painter.fillRect(image.rect(), QColor(0, 0, 0, 140));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 252));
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
    QImage image(900, 2 * kMargin + kLineHeight * static_cast<int>(lines.size()) + 200,
                 QImage::Format_RGB32);
    QPainter painter(&image);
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
        QLinearGradient light(0, 0, page.width(), page.height());
        light.setColorAt(0, QColor(250, 248, 240));
        light.setColorAt(1, QColor(150, 148, 140));
        painter.fillRect(page.rect(), light);
        painter.setPen(QColor(30, 30, 35));
        drawLines(painter, lines, kMargin, kMargin + 40);
    }
    QImage photo(page.width() + 160, page.height() + 160, QImage::Format_RGB32);
    photo.fill(QColor(70, 60, 50));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
    QLinearGradient photo(0, 0, 900, 420);
    photo.setColorAt(0, QColor(70, 90, 60));
    photo.setColorAt(1, QColor(150, 130, 100));
    painter.fillRect(image.rect(), photo);
    painter.setFont(testFont());
    painter.setPen(Qt::white);
    painter.drawText(kMargin, 60, clock);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(690, 36, 44, 24), 5, 5);
    painter.fillRect(QRectF(695, 41, 30, 14), Qt::white);
    painter.drawText(750, 60, battery);
    for (int i = 0; i < buttons.size(); ++i) {
        const QRectF frame(kMargin + 430.0 * i, 200, 390, 100);
        painter.drawRoundedRect(frame, 50, 50);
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
    const int textLeft = 860 - painter.fontMetrics().horizontalAdvance(percent);
    painter.drawText(textLeft, 80, percent);
    const QRect body(textLeft - 46, 56, 42, 24);
    painter.setPen(QPen(ink, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 4, 4);
    painter.fillRect(QRect(body.right() + 1, 63, textLeft - body.right() - 1, 10), ink);
    painter.fillRect(body.adjusted(5, 5, -12, -5), ink);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPie(QRect(body.left() - 40, 50, 36, 52), 45 * 16, 90 * 16);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(QRect(body.left() - 80 + 9 * i, 80 - 6 * (i + 1), 5, 6 * (i + 1)), ink);
    return image;
}

// A 720-pixel-wide screen's feed: each entry's title over its time in smaller grey type.
QImage feedWithTimes(const QStringList& titles, const QStringList& times, int timePixelSize)
{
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
        painter.drawText(120, 98 + 110 * i, times.at(i));
    }
    return image;
}

using Recognition = Result<QString, Error>;

} // namespace

class TestVisionOCRService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY2(QFontInfo(testFont()).family() == kFontFamily,
                 "DejaVu Sans is not installed (fonts-dejavu-core)");
    }

    // The leak check at exit would otherwise race with pool threads still tearing down.
    void cleanupTestCase()
    {
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kRecognitionTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(livePoolThreads(), 0, kRecognitionTimeoutMs);
    }

    // Tesseract and the libraries it brings cost memory in a program that may never read a
    // picture: they come in with the first recognition. Runs before any other recognition.
    void engineLoadedByTheFirstRecognition()
    {
        const auto mapsTesseract = [] {
            QFile maps(u"/proc/self/maps"_qs);
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libtesseract");
        };
        QVERIFY(!mapsTesseract());
        const QString path = m_folder.filePath(u"first.png"_qs);
        QVERIFY(textImage({u"First of all"_qs}).save(path, "PNG"));
        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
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
        QTest::newRow("blank") << QStringList() << QByteArray("PNG");
    }

    void recognizesText()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, format);

        const QString path = m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(textImage(lines).save(path, format.constData(), 95));

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        QCOMPARE(future.resultCount(), 1);
        const Recognition result = future.result();
        QVERIFY2(result, qPrintable(result.hasValue() ? QString() : result.error().description));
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

        QTest::newRow("battery against its percentage, signal bars")
            << statusBar(u"9:41"_qs, u"87%"_qs) << QByteArray("PNG") << QStringList{u"9:41 87%"_qs};
    }

    void readsTextOnDifficultBackgrounds()
    {
        QFETCH(QImage, image);
        QFETCH(QByteArray, format);
        QFETCH(QStringList, lines);

        const QString path = m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(image.save(path, format.constData(), 90));

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
        QVERIFY2(result, qPrintable(result.hasValue() ? QString() : result.error().description));
        const QString truth = lines.join(u'\n');
        const TextAccuracy accuracy = TextAccuracy::compare(truth, *result);
        QVERIFY2(accuracy.characterErrors <= kFewCharacters,
                 qPrintable(u"read:\n"_qs + *result + u"\nexpected:\n"_qs + truth));
        // Line by line, in reading order.
        QCOMPARE(result->count(u'\n'), truth.count(u'\n'));
    }

    void transparentBackgroundCountsAsWhite()
    {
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
        QVERIFY(future.result());
        QCOMPARE(*future.result(), u"Transparent background"_qs);
    }

    void unreadableFilesFail_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");

        QTest::newRow("missing file")
            << u"missing.png"_qs << QByteArray() << errordomain::file << ENOENT;
        QTest::newRow("text file")
            << u"notes.txt"_qs << QByteArray("plain words\n") << errordomain::textRecognition
            << int(VisionOCRService::notAnImage);
        QTest::newRow("text under a PNG name")
            << u"fake.png"_qs << QByteArray("plain words\n") << errordomain::textRecognition
            << int(VisionOCRService::notAnImage);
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
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }

        auto future = VisionOCRService::recognizeText(path);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kRecognitionTimeoutMs);
        const Recognition result = future.result();
        QVERIFY(!result);
        QCOMPARE(result.error().domain, domain);
        QCOMPARE(result.error().code, code);
        QVERIFY(!result.error().description.isEmpty());
    }

    void folderFails()
    {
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

        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();

        std::vector<QString> delivered(2);
        std::vector<QThread*> deliveryThreads(2, nullptr);
        auto deliverTo = [&](std::size_t slot) {
            return [&, slot](const Recognition& result) {
                deliveryThreads[slot] = QThread::currentThread();
                delivered[slot] = result ? *result : u"error: "_qs + result.error().description;
            };
        };
        auto firstDone = VisionOCRService::recognizeText(firstPath).then(this, deliverTo(0));
        auto secondDone = VisionOCRService::recognizeText(secondPath).then(this, deliverTo(1));
        QVERIFY2(!firstDone.isFinished() || !secondDone.isFinished(),
                 "recognition ran on the calling thread");

        QTRY_VERIFY_WITH_TIMEOUT(firstDone.isFinished() && secondDone.isFinished(),
                                 kRecognitionTimeoutMs);
        QCOMPARE(delivered[0], first.join(u'\n'));
        QCOMPARE(delivered[1], second.join(u'\n'));
        QCOMPARE(deliveryThreads[0], QThread::currentThread());
        QCOMPARE(deliveryThreads[1], QThread::currentThread());
        QVERIFY2(ticks > 0, "the event loop did not run during recognition");
    }

private:
    QTemporaryDir m_folder;
};

int main(int argc, char* argv[])
{
    // The test images need fonts, not a display.
    return runOffscreenTest<TestVisionOCRService>(argc, argv);
}

#include "tst_visionocrservice.moc"
