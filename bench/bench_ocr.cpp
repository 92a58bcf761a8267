// What text recognition costs and how well it reads.
//
// Without arguments: starting a Tesseract engine, one recognition with a started engine (with
// Tesseract's OpenMP teams and kept serial), and VisionOCRService::recognizeText end to end,
// first call on a thread and later ones.
//
// --set DIR: the test set drawn by scripts/make-ocr-set.py, read twice per image: "before" is
// the plain pipeline (the whole picture in grey, straight into Tesseract, whose binarisation
// has one cut-off for the page), "after" is VisionOCRService::recognizeText. Prints per kind
// the character error rate, the share of words right and the time of one recognition. Each
// reader's locale comes from the set's index; the images of one locale are read by a child
// process started with that locale, since the engine's languages follow it.
//
// --page IN OUT: writes the page that OcrPreprocessor makes of IN, for looking at, and lists
// the blocks the reader hands to the engine.

#include "model/WorkerPools.h"
#include "recognition/OcrPreprocessor.h"
#include "recognition/TextLayout.h"
#include "recognition/VisionOCRService.h"
#include "support/TextAccuracy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

using namespace vellumtide;

namespace {

// Each timeRuns call gives five samples, so report's median is the sorted sample at index 2.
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
    // One byte per grey pixel, which matches the bytes-per-pixel of 1 that SetImage is given.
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

// CPU time of every thread of the process: a recognition runs on a pool thread while the
// caller waits, and the targets are CPU time, which a loaded machine does not inflate.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Combines the seconds and nanoseconds of CLOCK_PROCESS_CPUTIME_ID into milliseconds. This
    // covers every thread, including pool threads that work while the caller waits.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void report(const char* name, std::vector<double> samples)
{
    // Sorts its own copy. With an even count it takes the upper middle sample. Callers always pass
    // the kRuns samples.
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
    // bytesPerLine lets Tesseract step over any row padding. The resolution is declared as 300
    // dpi. Clear drops the results so the same engine can take the next image without a new Init.
    engine.SetImage(image.constBits(), image.width(), image.height(), 1,
                    static_cast<int>(image.bytesPerLine()));
    engine.SetSourceResolution(300);
    engine.Recognize(nullptr);
    engine.Clear();
}

int runTimings()
{
    const std::vector<Sample> samples{
        {"3 lines, 900 px wide", textImage(900, 3, 32)},
        {"phone screenshot, 1080x2400, 24 lines", textImage(1080, 24, 40)},
    };

    // The engine is made and destroyed on each run, so each sample covers loading the English LSTM
    // data and the teardown.
    report("engine start (Init eng, LSTM)", timeRuns([] {
               tesseract::TessBaseAPI engine;
               engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
           }));

    tesseract::TessBaseAPI engine;
    // Init returns a non-zero value when it fails, for example when the language data cannot be
    // found.
    if (engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        std::fprintf(stderr, "Tesseract's English data is missing\n");
        return 1;
    }
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    for (const Sample& sample : samples) {
        const QByteArray teams = QByteArray("recognition, OpenMP teams: ") + sample.name;
        report(teams.constData(), timeRuns([&] { recognizeWith(engine, sample.image); }));
#if defined(_OPENMP)
        // A maximum of 0 active levels makes every OpenMP region run on one thread. The previous
        // setting is restored so later runs keep OpenMP teams.
        const int previous = omp_get_max_active_levels();
        omp_set_max_active_levels(0);
        const QByteArray serial = QByteArray("recognition, serial: ") + sample.name;
        report(serial.constData(), timeRuns([&] { recognizeWith(engine, sample.image); }));
        omp_set_max_active_levels(previous);
#endif
    }

    // recognizeText takes a file path, so the screenshot is saved as PNG in a folder that is
    // deleted when it goes out of scope.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screenshot.png"));
    if (!samples[1].image.save(path, "PNG"))
        return 1;
    // One pool thread, so that every call after the first finds its engine started.
    WorkerPools::computing()->setMaxThreadCount(1);
    // A failed recognition is reported on stderr, but its time still counts.
    auto recognizeOnce = [&path] {
        auto future = VisionOCRService::recognizeText(path);
        future.waitForFinished();
        if (!future.result())
            std::fprintf(stderr, "recognition failed\n");
    };
    // The first call is timed alone because it includes starting the pool thread's engine. The
    // later calls go through timeRuns.
    QElapsedTimer first;
    first.start();
    recognizeOnce();
    const double firstMs = elapsedMs(first);
    std::printf("%-58s %8.1f ms\n", "recognizeText, screenshot, first call (starts engine)",
                firstMs);
    report("recognizeText, screenshot, later calls", timeRuns(recognizeOnce));
    return 0;
}

// ---- the test set ----

struct SetEntry
{
    // Filled from the three columns of index.tsv: the image file relative to the set folder, the
    // kind it is tallied under, and the locale key that picks its child process.
    QString file;
    QString kind;
    QString locale;
};

struct Reading
{
    QString text;
    // Process CPU time in milliseconds, not wall time.
    double ms = 0.0;
};

// What the plain pipeline did: the picture in grey, Tesseract's own binarisation and layout.
class PlainReader final
{
public:
    bool start()
    {
        // Starts with English, then adds the system language's ISO 639-2/T code if it differs and
        // Tesseract has it installed. A German system gives "eng+deu". When that language is
        // missing, the engine stays on English. It returns false only when Init fails.
        std::string languages = "eng";
        const std::string own =
            QLocale::languageToCode(QLocale::system().language(), QLocale::ISO639Part2T)
                .toStdString();
        std::vector<std::string> installed;
        // The engine has to be started once before it can list the installed languages.
        if (m_engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            return false;
        m_engine.GetAvailableLanguagesAsVector(&installed);
        if (!own.empty() && own != "eng" &&
            std::find(installed.begin(), installed.end(), own) != installed.end()) {
            languages += "+" + own;
            if (m_engine.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
                return false;
        }
        m_engine.SetPageSegMode(tesseract::PSM_AUTO);
        return true;
    }

    Reading read(const QString& path)
    {
        // The clock covers decoding the file as well. setAutoTransform applies the image's
        // orientation tag before the grey conversion.
        const double start = processCpuMs();
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage grey = reader.read().convertToFormat(QImage::Format_Grayscale8);
#if defined(_OPENMP)
        const int previous = omp_get_max_active_levels();
        omp_set_max_active_levels(0);
#endif
        m_engine.SetImage(grey.constBits(), grey.width(), grey.height(), 1,
                          static_cast<int>(grey.bytesPerLine()));
        m_engine.SetSourceResolution(300);
        QStringList lines;
        // Recognize returns 0 on success. On failure no lines are collected, and the reading is
        // empty text.
        if (m_engine.Recognize(nullptr) == 0) {
            const std::unique_ptr<tesseract::ResultIterator> line(m_engine.GetIterator());
            if (line) {
                do {
                    // GetUTF8Text returns a new[] array, and unique_ptr<char[]> frees it. Lines
                    // that are blank after trimming are dropped.
                    const std::unique_ptr<char[]> utf8(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
                    if (!text.isEmpty())
                        lines.append(text);
                } while (line->Next(tesseract::RIL_TEXTLINE));
            }
        }
        // Cleared before OpenMP is restored, so the next image starts on an empty engine.
        m_engine.Clear();
#if defined(_OPENMP)
        omp_set_max_active_levels(previous);
#endif
        return {lines.join(u'\n'), processCpuMs() - start};
    }

private:
    tesseract::TessBaseAPI m_engine;
};

Reading readWithService(const QString& path)
{
    // Process CPU time takes in the pool thread that does the work while this thread waits. A
    // failed result becomes empty text.
    const double start = processCpuMs();
    auto future = VisionOCRService::recognizeText(path);
    future.waitForFinished();
    const double ms = processCpuMs() - start;
    const auto result = future.result();
    return {result ? *result : QString(), ms};
}

QString readTruth(const QString& imagePath)
{
    QString truthPath = imagePath;
    // The truth file sits beside the image with the extension replaced: "set/a.png" gives
    // "set/a.txt". A missing file gives empty truth.
    truthPath.truncate(truthPath.lastIndexOf(u'.'));
    QFile file(truthPath + u".txt"_qs);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Child: reads the given images both ways, one tab-separated line per image on stdout.
int evaluate(const QString& folder, const QStringList& files, bool show)
{
    // The plain engine starts before any reading is timed.
    PlainReader plain;
    if (!plain.start()) {
        std::fprintf(stderr, "Tesseract's English data is missing\n");
        return 1;
    }
    // One pool thread, started before the clock runs, so that no reading pays for an engine.
    WorkerPools::computing()->setMaxThreadCount(1);
    // Reading a small warmup image through the service makes the single pool thread start its
    // engine before the clock runs.
    QTemporaryDir scratch;
    const QString warmup = scratch.filePath(u"warmup.png"_qs);
    textImage(300, 1, 32).save(warmup);
    readWithService(warmup);

    for (const QString& file : files) {
        const QString path = QDir(folder).filePath(file);
        const QString truth = readTruth(path);
        const Reading before = plain.read(path);
        const Reading after = readWithService(path);
        const TextAccuracy a = TextAccuracy::compare(truth, before.text);
        const TextAccuracy b = TextAccuracy::compare(truth, after.text);
        if (show) {
            std::fprintf(stderr, "== %s before\n%s\n== %s after\n%s\n", qPrintable(file),
                         qPrintable(before.text), qPrintable(file), qPrintable(after.text));
        }
        // Writes nine tab-separated fields: the file, the characters, the errors before and after,
        // the words, the words right before and after, and the milliseconds before and after. The
        // parent keeps only lines with exactly nine fields.
        std::printf("%s\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%.1f\t%.1f\n", qPrintable(file),
                    static_cast<long long>(a.characters), static_cast<long long>(a.characterErrors),
                    static_cast<long long>(b.characterErrors), static_cast<long long>(a.words),
                    static_cast<long long>(a.wordsRight), static_cast<long long>(b.wordsRight),
                    before.ms, after.ms);
        // Flushing after each line sends the line down the pipe right away, rather than when the
        // buffer fills or the process ends.
        std::fflush(stdout);
    }
    return 0;
}

// Totals for one kind or for the whole set. The times are kept as lists so that printTally can
// take their medians.
struct Tally
{
    qsizetype characters = 0;
    qsizetype errorsBefore = 0;
    qsizetype errorsAfter = 0;
    qsizetype words = 0;
    qsizetype rightBefore = 0;
    qsizetype rightAfter = 0;
    std::vector<double> msBefore;
    std::vector<double> msAfter;
    int images = 0;
};

double percent(qsizetype part, qsizetype whole)
{
    // Returns 0 when whole is 0. For example, 12 of 480 gives 2.5.
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

double median(std::vector<double> values)
{
    // Returns 0 for an empty list. With an even count it takes the upper middle: {3, 1, 4, 2}
    // sorts to index 2, which is 3.
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printTally(const QString& name, const Tally& t)
{
    std::printf("%-16s %3d  %7.1f %% %7.1f %%   %7.1f %% %7.1f %%   %7.0f %7.0f\n",
                qPrintable(name), t.images, percent(t.errorsBefore, t.characters),
                percent(t.errorsAfter, t.characters), percent(t.rightBefore, t.words),
                percent(t.rightAfter, t.words), median(t.msBefore), median(t.msAfter));
}

// Per image, characters wrong both ways; "WORSE" marks an image that reads worse than the plain
// pipeline by more than a point.
void printImages(const std::vector<SetEntry>& entries, const QMap<QString, QStringList>& results)
{
    // The tolerance is in percentage points. With 2.0 % before, an after of 3.1 % is flagged and
    // 3.0 % is not.
    constexpr double kTolerance = 1.0;
    std::printf("\n%-24s %-16s %9s %9s %7s %7s\n", "image", "kind", "before", "after", "before",
                "after");
    int worse = 0;
    for (const SetEntry& entry : entries) {
        // Index 0 holds the characters, 1 and 2 the errors before and after, 6 and 7 the
        // milliseconds. evaluateSet has already checked that each entry has all eight fields
        // before calling this.
        const QStringList n = results.value(entry.file);
        const qsizetype characters = n[0].toLongLong();
        const double before = percent(n[1].toLongLong(), characters);
        const double after = percent(n[2].toLongLong(), characters);
        const bool flagged = after > before + kTolerance;
        worse += flagged ? 1 : 0;
        std::printf("%-24s %-16s %7.1f %% %7.1f %% %7.0f %7.0f%s\n", qPrintable(entry.file),
                    qPrintable(entry.kind), before, after, n[6].toDouble(), n[7].toDouble(),
                    flagged ? "  WORSE than plain" : "");
    }
    std::printf("images worse than plain by more than %.0f point: %d\n", kTolerance, worse);
}

// Parent: one child per locale, then the table.
int evaluateSet(const QString& program, const QString& folder, bool show)
{
    QFile index(QDir(folder).filePath(u"index.tsv"_qs));
    if (!index.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no index.tsv in %s (scripts/make-ocr-set.py makes it)\n",
                     qPrintable(folder));
        return 1;
    }
    std::vector<SetEntry> entries;
    QMap<QString, QStringList> byLocale;
    // Only rows with exactly three tab-separated fields are used, so a trailing empty line is
    // skipped.
    for (const QByteArray& line : index.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        if (fields.size() != 3)
            continue;
        entries.push_back({fields[0], fields[1], fields[2]});
        // QMap iterates in key order, so the children run one locale at a time, sorted by key.
        byLocale[fields[2]].append(fields[0]);
    }

    QMap<QString, QStringList> results; // file -> numbers
    for (auto group = byLocale.cbegin(); group != byLocale.cend(); ++group) {
        QProcess child;
        // With LC_ALL, LC_MESSAGES and the inherited LANGUAGE removed, only the LANG and LANGUAGE
        // set here decide the child's locale.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LANGUAGE"_qs);
        environment.remove(u"LC_ALL"_qs);
        environment.remove(u"LC_MESSAGES"_qs);
        // "de" is LANG=de_DE; "en:de:en" is LANG=en_EN with LANGUAGE=de:en.
        const QString language = group.key().section(u':', 0, 0);
        // The territory is always the language code in capitals, so "pt" gives pt_PT.UTF-8.
        environment.insert(u"LANG"_qs, language + u'_' + language.toUpper() + u".UTF-8"_qs);
        if (group.key().contains(u':'))
            environment.insert(u"LANGUAGE"_qs, group.key().section(u':', 1));
        child.setProcessEnvironment(environment);
        // The child's stderr, with the --show dumps and its errors, goes straight to this
        // process's stderr. Its stdout is kept for the results.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{u"--evaluate"_qs, folder};
        if (show)
            arguments.append(u"--show"_qs);
        // Runs this same executable in --evaluate mode with the group's files as the remaining
        // arguments.
        child.start(program, arguments + group.value());
        // Waits with no timeout. If any locale fails, the whole evaluation stops with exit code 1.
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "evaluation of locale %s failed\n", qPrintable(group.key()));
            return 1;
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QStringList fields = QString::fromUtf8(line).split(u'\t');
            // Keeps eight of the fields, keyed by file name, so the number fields start at index
            // 0.
            if (fields.size() == 9)
                results.insert(fields[0], fields.mid(1));
        }
    }

    std::printf("%-16s %3s  %19s   %19s   %15s\n", "kind", "n", "characters wrong", "words right",
                "CPU ms per image");
    std::printf("%-16s %3s  %9s %9s   %9s %9s   %7s %7s\n", "", "", "before", "after", "before",
                "after", "before", "after");
    QMap<QString, Tally> kinds;
    Tally overall;
    double worstScreenshot = 0.0;
    QString worstName;
    for (const SetEntry& entry : entries) {
        const QStringList n = results.value(entry.file);
        // Every image listed in the index must have a result.
        if (n.size() != 8) {
            std::fprintf(stderr, "no result for %s\n", qPrintable(entry.file));
            return 1;
        }
        // Each image is added both to its kind's tally and to the overall one.
        for (Tally* t : {&kinds[entry.kind], &overall}) {
            t->characters += n[0].toLongLong();
            t->errorsBefore += n[1].toLongLong();
            t->errorsAfter += n[2].toLongLong();
            t->words += n[3].toLongLong();
            t->rightBefore += n[4].toLongLong();
            t->rightAfter += n[5].toLongLong();
            t->msBefore.push_back(n[6].toDouble());
            t->msAfter.push_back(n[7].toDouble());
            ++t->images;
        }
        // A kind whose name lacks "photo" counts as a screenshot. The >= lets a later tie win. If
        // no such image exists, the name stays empty at 0 %.
        const double rate = percent(n[2].toLongLong(), n[0].toLongLong());
        if (!entry.kind.contains(u"photo"_qs) && rate >= worstScreenshot) {
            worstScreenshot = rate;
            worstName = entry.file;
        }
    }
    for (auto kind = kinds.cbegin(); kind != kinds.cend(); ++kind)
        printTally(kind.key(), kind.value());
    printTally(u"overall"_qs, overall);
    std::printf("worst screenshot after: %s, %.1f %% of characters wrong\n", qPrintable(worstName),
                worstScreenshot);
    printImages(entries, results);
    return 0;
}

int writePage(const QString& in, const QString& out)
{
    QImageReader reader(in);
    reader.setAutoTransform(true);
    QElapsedTimer timer;
    timer.start();
    // The timer also covers decoding IN, because reader.read() is evaluated after start().
    const OcrPreprocessor::Page page = OcrPreprocessor::prepare(reader.read());
    const std::vector<QRect> blocks = TextLayout::blocks(page.lines);
    std::printf("prepared in %.1f ms: %zu lines, %zu blocks in reading order\n", elapsedMs(timer),
                page.lines.size(), blocks.size());
    for (const QRect& block : blocks)
        std::printf("  %d,%d %dx%d\n", block.x(), block.y(), block.width(), block.height());
    // Returns 0 only when OUT was written.
    return page.image.save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Prepends "-platform offscreen" so that QGuiApplication can paint and read images without a
    // display. The arrays are non-const because argv takes char*.
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    std::vector<char*> arguments{argv[0], platformOption, platformName};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    // The count leaves out the null pointer that ends the list.
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QGuiApplication app(count, arguments.data());

    QStringList options = QCoreApplication::arguments().mid(1);
    // --show is removed wherever it appears, so the positional checks below never see it.
    const bool show = options.removeAll(u"--show"_qs) > 0;
    // Only "--page" needs exactly three options. Anything else that is not recognised prints the
    // usage and returns 2, and no options runs the timings.
    if (options.size() >= 2 && options[0] == u"--set"_qs)
        return evaluateSet(QCoreApplication::applicationFilePath(), options[1], show);
    if (options.size() >= 2 && options[0] == u"--evaluate"_qs)
        return evaluate(options[1], options.mid(2), show);
    if (options.size() == 3 && options[0] == u"--page"_qs)
        return writePage(options[1], options[2]);
    if (!options.isEmpty()) {
        std::fprintf(stderr, "usage: bench_ocr [--set DIR [--show] | --page IN OUT]\n");
        return 2;
    }
    return runTimings();
}
