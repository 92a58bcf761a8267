#include "storage/VisionOCRService.h"

#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <vector>

using namespace vellumtide;

namespace {

constexpr int kRecognitionTimeoutMs = 60000;
// DejaVu Sans at this size reads back exactly with Tesseract's English model.
constexpr int kFontPixelSize = 32;
constexpr int kLineHeight = 56;
constexpr int kMargin = 40;

const QString kFontFamily = u"DejaVu Sans"_qs;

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
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    std::vector<char*> arguments{argv[0], platformOption, platformName};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QGuiApplication app(count, arguments.data());
    TestVisionOCRService test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "tst_visionocrservice.moc"
