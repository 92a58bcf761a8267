#include "model/WorkerPools.h"
#include "support/PooledPaint.h"
#include "views/ThumbnailLoader.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace vellumtide;

namespace {

// Left half red, right half blue, as stored in the file.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

bool isRed(const QColor& c)
{
    return c.red() > 200 && c.blue() < 60;
}

bool isBlue(const QColor& c)
{
    return c.blue() > 200 && c.red() < 60;
}

// A named pipe whose reader blocks until the writer end held here is closed: a picture
// file whose decode cannot end until the test says so.
class StalledFile
{
public:
    explicit StalledFile(const QString& path)
        : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            m_writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    }
    ~StalledFile() { release(); }
    StalledFile(const StalledFile&) = delete;
    StalledFile& operator=(const StalledFile&) = delete;

    bool isValid() const { return m_writer >= 0; }
    const QString& path() const { return m_path; }
    // The reader sees the end of the file: its decode fails and ends.
    void release()
    {
        if (m_writer >= 0)
            ::close(std::exchange(m_writer, -1));
    }

private:
    QString m_path;
    int m_writer = -1;
};

} // namespace

class TestThumbnailLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeFilling_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QImageIOHandler::Transformations>("orientation");
        // Where the red half must end up in the thumbnail: left or top.
        QTest::addColumn<bool>("redOnTop");

        QTest::newRow("wide photo")
            << QSize(1600, 800) << QByteArray("jpeg")
            << QImageIOHandler::Transformations(QImageIOHandler::TransformationNone) << false;
        QTest::newRow("turned by the camera")
            << QSize(1600, 800) << QByteArray("jpeg")
            << QImageIOHandler::Transformations(QImageIOHandler::TransformationRotate90) << true;
        QTest::newRow("tall screenshot")
            << QSize(300, 900) << QByteArray("png")
            << QImageIOHandler::Transformations(QImageIOHandler::TransformationNone) << false;
        QTest::newRow("smaller than the tile")
            << QSize(20, 10) << QByteArray("png")
            << QImageIOHandler::Transformations(QImageIOHandler::TransformationNone) << false;
    }

    void decodeFilling()
    {
        QFETCH(QSize, stored);
        QFETCH(QByteArray, format);
        QFETCH(QImageIOHandler::Transformations, orientation);
        QFETCH(bool, redOnTop);

        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture."_qs + QString::fromLatin1(format));
        QImageWriter writer(path, format);
        writer.setQuality(95);
        writer.setTransformation(orientation);
        QVERIFY2(writer.write(halves(stored)), qPrintable(writer.errorString()));

        const QSize tile(88, 88);
        const QImage thumbnail = ThumbnailLoader::decodeFilling(path, tile);
        QCOMPARE(thumbnail.size(), tile);
        // The crop keeps the middle, where the halves meet.
        if (redOnTop) {
            QVERIFY(isRed(thumbnail.pixelColor(44, 10)));
            QVERIFY(isBlue(thumbnail.pixelColor(44, 78)));
        } else {
            QVERIFY(isRed(thumbnail.pixelColor(10, 44)));
            QVERIFY(isBlue(thumbnail.pixelColor(78, 44)));
        }
    }

    void unreadableFilesGiveNothing()
    {
        QTemporaryDir folder;
        QCOMPARE(ThumbnailLoader::decodeFilling(folder.filePath(u"gone.jpg"_qs), {44, 44}),
                 QImage());
        const QString text = folder.filePath(u"text.jpg"_qs);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        file.close();
        QCOMPARE(ThumbnailLoader::decodeFilling(text, {44, 44}), QImage());
    }

    void deliversOnItsThreadWhileTheReceiverLives()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"p.png"_qs);
        QVERIFY(halves({100, 100}).save(path));

        ThumbnailLoader loader;
        QSignalSpy idle(&loader, &ThumbnailLoader::idle);
        QObject receiver;
        auto gone = std::make_unique<QObject>();
        QList<QImage> delivered;
        bool lateCall = false;
        QThread* deliveredOn = nullptr;
        loader.load(path, {44, 44}, &receiver, [&](const QImage& image) {
            delivered.append(image);
            deliveredOn = QThread::currentThread();
        });
        loader.load(path, {44, 44}, gone.get(), [&](const QImage&) { lateCall = true; });
        gone.reset();
        QCOMPARE(loader.pendingCount(), 2);
        QVERIFY(idle.wait(10000));
        QCOMPARE(loader.pendingCount(), 0);
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().size(), QSize(44, 44));
        QCOMPARE(deliveredOn, QThread::currentThread());
        QVERIFY(!lateCall);
    }

    // A paint waits for the pieces Qt's raster engine hands to its global pool. Decodes
    // that take all the time they need (a 12-megapixel photo, a file on a slow disk) must
    // not be what those pieces queue behind, or the paint waits for the decodes.
    void paintingDoesNotWaitForDecodes()
    {
        QTemporaryDir folder;
        // Enough stalled decodes to fill every thread of Qt's pool, one loader each.
        const int stalls = QThreadPool::globalInstance()->maxThreadCount();
        std::vector<std::unique_ptr<StalledFile>> files;
        std::vector<std::unique_ptr<ThumbnailLoader>> loaders;
        QObject receiver;
        int delivered = 0;
        for (int i = 0; i < stalls; ++i) {
            files.push_back(
                std::make_unique<StalledFile>(folder.filePath(u"stalled-%1.jpg"_qs.arg(i))));
            QVERIFY(files.back()->isValid());
            loaders.push_back(std::make_unique<ThumbnailLoader>());
            loaders.back()->load(files.back()->path(), {78, 78}, &receiver,
                                 [&](const QImage&) { ++delivered; });
        }

        std::promise<void> painted;
        std::future<void> paintDone = painted.get_future();
        std::thread painter([&painted] {
            test::paintInPooledPieces();
            painted.set_value();
        });
        // Generous: the paint itself takes a few milliseconds; behind the decodes it never
        // ends until they are released below.
        const bool paintedWhileStalled =
            paintDone.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        for (auto& file : files)
            file->release();
        painter.join();
        QVERIFY2(paintedWhileStalled, "the paint waited for the thumbnail decodes");

        QTRY_COMPARE_WITH_TIMEOUT(delivered, stalls, 30000);
    }

    void decodesRunningWhenTheLoaderGoesAreDropped()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"large.jpg"_qs);
        QVERIFY(halves({3000, 2000}).save(path, "JPEG"));

        QObject receiver;
        int calls = 0;
        {
            ThumbnailLoader loader;
            for (int i = 0; i < 2 * ThumbnailLoader::maxConcurrent() + 1; ++i) {
                loader.load(path, {44, 44}, &receiver, [&](const QImage&) { ++calls; });
            }
            QVERIFY(loader.pendingCount() > ThumbnailLoader::maxConcurrent());
        }
        // The decodes end after the loader; what they hand back must go nowhere.
        WorkerPools::computing()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(TestThumbnailLoader)
#include "tst_thumbnailloader.moc"
