// What text recognition costs, to size VisionOCRService's engine cache and its OpenMP
// setting: starting a Tesseract engine, one recognition with a started engine (with
// Tesseract's OpenMP teams and kept serial), and VisionOCRService::recognizeText end to end,
// first call on a thread and later ones.

#include "storage/VisionOCRService.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

using namespace vellumtide;

namespace {

constexpr int kRuns = 5;

struct Sample
{
    const char* name;
    QImage image;
};

// Black DejaVu Sans lines on white.
QImage textImage(int width, int lineCount, int pixelSize)
{
    const int lineHeight = pixelSize * 7 / 4;
    QImage image(width, 80 + lineHeight * lineCount, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList words{QStringLiteral("Your verification code is 482913 and it expires"),
                            QStringLiteral("in ten minutes. Meeting moved to Thursday at"),
                            QStringLiteral("half past three in the small conference room.")};
    for (int i = 0; i < lineCount; ++i)
        painter.drawText(40, 40 + lineHeight * (i + 1), words.at(i % words.size()));
    return image;
}

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void report(const char* name, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%-58s median %8.1f ms   max %8.1f ms\n", name, samples[samples.size() / 2],
                samples.back());
}

std::vector<double> timeRuns(const std::function<void()>& run)
{
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        samples.push_back(elapsedMs(timer));
    }
    return samples;
}

void recognizeWith(tesseract::TessBaseAPI& engine, const QImage& image)
{
    engine.SetImage(image.constBits(), image.width(), image.height(), 1,
                    static_cast<int>(image.bytesPerLine()));
    engine.SetSourceResolution(300);
    engine.Recognize(nullptr);
    engine.Clear();
}

} // namespace

int main(int argc, char* argv[])
{
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    std::vector<char*> arguments{argv[0], platformOption, platformName};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QGuiApplication app(count, arguments.data());

    const std::vector<Sample> samples{
        {"3 lines, 900 px wide", textImage(900, 3, 32)},
        {"phone screenshot, 1080x2400, 24 lines", textImage(1080, 24, 40)},
    };

    report("engine start (Init eng, LSTM)", timeRuns([] {
               tesseract::TessBaseAPI engine;
               engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
           }));

    tesseract::TessBaseAPI engine;
    if (engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        std::fprintf(stderr, "Tesseract's English data is missing\n");
        return 1;
    }
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    for (const Sample& sample : samples) {
        const QByteArray teams = QByteArray("recognition, OpenMP teams: ") + sample.name;
        report(teams.constData(), timeRuns([&] { recognizeWith(engine, sample.image); }));
#if defined(_OPENMP)
        const int previous = omp_get_max_active_levels();
        omp_set_max_active_levels(0);
        const QByteArray serial = QByteArray("recognition, serial: ") + sample.name;
        report(serial.constData(), timeRuns([&] { recognizeWith(engine, sample.image); }));
        omp_set_max_active_levels(previous);
#endif
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screenshot.png"));
    if (!samples[1].image.save(path, "PNG"))
        return 1;
    // One pool thread, so that every call after the first finds its engine started.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    auto recognizeOnce = [&path] {
        auto future = VisionOCRService::recognizeText(path);
        future.waitForFinished();
        if (!future.result())
            std::fprintf(stderr, "recognition failed\n");
    };
    QElapsedTimer first;
    first.start();
    recognizeOnce();
    const double firstMs = elapsedMs(first);
    std::printf("%-58s %8.1f ms\n", "recognizeText, screenshot, first call (starts engine)",
                firstMs);
    report("recognizeText, screenshot, later calls", timeRuns(recognizeOnce));
    return 0;
}
