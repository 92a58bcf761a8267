// Cost of ClipboardService::copyImage on the calling thread for a 12-megapixel photo, and
// how long a paste of image/png takes from outside (xclip) and how long the GUI thread is
// held meanwhile. Needs an X server: DISPLAY and QT_QPA_PLATFORM=xcb. With --samples it
// prints the paste figures as benchmark samples (JSON lines) for scripts/run-benchmarks.sh.

#include "Sample.h"
#include "clipboard/ClipboardService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace vellumtide;

namespace {

constexpr int kPhotoWidth = 4000; // 12 megapixels, a phone camera's usual 4:3 frame
constexpr int kPhotoHeight = 3000;
constexpr int kJpegQuality = 90;
constexpr int kCopyRuns = 50;
constexpr int kDecodeRuns = 5;
constexpr int kPasteRuns = 3;

// Smooth shapes with sensor-like noise: compresses like a photo, a few megabytes as JPEG.
QImage photoLikeImage()
{
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    QRandomGenerator random(12345);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(random.bounded(16U));
            line[x] = qRgb(static_cast<int>(120 + 100 * std::sin(x / 300.0) * std::cos(y / 500.0)) +
                               noise,
                           static_cast<int>(120 + 90 * std::sin((x + y) / 450.0)) + noise,
                           static_cast<int>(120 + 80 * std::cos((x - 2 * y) / 700.0)) + noise);
        }
    }
    return image;
}

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct Summary
{
    double median;
    double max;
};

Summary summarize(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

void report(const char* name, const std::vector<double>& samples)
{
    const Summary summary = summarize(samples);
    std::printf("%-48s median %9.3f ms   max %9.3f ms   (%zu runs)\n", name, summary.median,
                summary.max, samples.size());
}

struct Paste
{
    bool ok = false;
    double totalMs = 0;
    double longestStallMs = 0; // longest gap between ticks of a 1 ms timer on this thread
    qint64 bytes = 0;
};

// Runs `xclip -o -t <target>` while this thread's event loop serves the request. xclip is
// started, waited for and its output written to a file from a thread of its own: a clipboard
// manager is another process, and starting one and reading its 20 MB from a pipe must not be
// counted as the GUI thread's time.
Paste pasteWithXclip(const QString& target)
{
    QTemporaryDir scratch;
    const QString outputPath = scratch.filePath(QStringLiteral("pasted"));
    QEventLoop loop;
    bool exitedCleanly = false;
    std::thread requester([&] {
        QProcess xclip;
        xclip.setStandardOutputFile(outputPath);
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-o"), QStringLiteral("-t"), target});
        exitedCleanly = xclip.waitForFinished(-1) && xclip.exitStatus() == QProcess::NormalExit &&
                        xclip.exitCode() == 0;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    Paste paste;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        paste.longestStallMs = std::max(paste.longestStallMs, elapsedMs(sinceTick));
        sinceTick.restart();
    });

    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start();
    loop.exec();
    paste.totalMs = elapsedMs(total);
    paste.longestStallMs = std::max(paste.longestStallMs, elapsedMs(sinceTick));
    requester.join();
    paste.bytes = QFileInfo(outputPath).size();
    paste.ok = exitedCleanly && paste.bytes > 0;
    return paste;
}

void printSample(const QString& row, int order, double value, const QString& target)
{
    bench::Sample sample;
    sample.row = row;
    sample.order = order;
    sample.subject = QStringLiteral("clipboard");
    sample.value = value;
    sample.unit = QStringLiteral("ms");
    sample.target = target;
    sample.print();
}

// Each run copies the photo afresh and pastes it at once, as a clipboard manager asks right
// after every copy, then pastes it again.
int printSamples(const QString& path)
{
    const QString what = QStringLiteral("8. Paste of a 12 MP JPEG as image/png (xclip), ");
    for (int run = 0; run < kPasteRuns; ++run) {
        QElapsedTimer sinceCopy;
        sinceCopy.start();
        ClipboardService::copyImage(path);
        const Paste first = pasteWithXclip(QStringLiteral("image/png"));
        const double firstMs = elapsedMs(sinceCopy);
        const Paste again = pasteWithXclip(QStringLiteral("image/png"));
        if (!first.ok || !again.ok) {
            std::fprintf(stderr, "xclip did not get the image\n");
            return 1;
        }
        printSample(what + QStringLiteral("first, right after the copy: copy → pasted"), 8000,
                    firstMs, QStringLiteral("≤ 400 ms"));
        printSample(what + QStringLiteral("first: longest GUI-thread stall"), 8001,
                    first.longestStallMs, QStringLiteral("≤ 16 ms"));
        printSample(what + QStringLiteral("second: request → pasted"), 8002, again.totalMs,
                    QString());
        printSample(what + QStringLiteral("second: longest GUI-thread stall"), 8003,
                    again.longestStallMs, QStringLiteral("≤ 16 ms"));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_clipboard needs an X server: set DISPLAY (e.g. Xvfb)\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    const bool samples = QCoreApplication::arguments().contains(QStringLiteral("--samples"));
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "bench_clipboard needs the xcb platform (QT_QPA_PLATFORM=xcb)\n");
        return 1;
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    if (!folder.isValid() || !photoLikeImage().save(path, "JPEG", kJpegQuality)) {
        std::fprintf(stderr, "could not write the test photo\n");
        return 1;
    }
    if (samples)
        return printSamples(path);
    std::printf("photo: %dx%d JPEG, %lld bytes\n\n", kPhotoWidth, kPhotoHeight,
                static_cast<long long>(QFileInfo(path).size()));

    std::vector<double> copies;
    for (int run = 0; run < kCopyRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        ClipboardService::copyImage(path);
        copies.push_back(elapsedMs(timer));
        QCoreApplication::processEvents();
    }
    report("copyImage, calling thread", copies);

    std::vector<double> decodes;
    for (int run = 0; run < kDecodeRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QImage decoded(path);
        decodes.push_back(elapsedMs(timer));
        if (decoded.isNull())
            return 1;
    }
    report("context: decoding the photo up front", decodes);

    std::vector<double> firstPng, firstPngStall, cachedPng, jpeg;
    qint64 pngBytes = 0;
    for (int run = 0; run < kPasteRuns; ++run) {
        ClipboardService::copyImage(path); // a fresh copy: nothing decoded yet
        const Paste first = pasteWithXclip(QStringLiteral("image/png"));
        const Paste again = pasteWithXclip(QStringLiteral("image/png"));
        const Paste original = pasteWithXclip(QStringLiteral("image/jpeg"));
        if (!first.ok || !again.ok || !original.ok) {
            std::fprintf(stderr, "xclip did not get the image\n");
            return 1;
        }
        firstPng.push_back(first.totalMs);
        firstPngStall.push_back(first.longestStallMs);
        cachedPng.push_back(again.totalMs);
        jpeg.push_back(original.totalMs);
        pngBytes = first.bytes;
    }
    std::printf("\nimage/png as pasted: %lld bytes\n", static_cast<long long>(pngBytes));
    report("xclip gets image/png (decode + encode)", firstPng);
    report("  longest GUI-thread stall meanwhile", firstPngStall);
    report("xclip gets image/png again (encoded once)", cachedPng);
    report("xclip gets image/jpeg (the file's bytes)", jpeg);
    return 0;
}
