// Tesseract behind the library's text recognition; loaded by VisionOCRService on first use.

#include "recognition/OcrPreprocessor.h"
#include "recognition/TextLayout.h"
#include "recognition/TextReaderModule.h"

#include <QLocale>
#include <QStringList>
#include <QThreadStorage>
#include <QTransform>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vellumtide {

namespace {

// Tesseract's models are trained on print at about 300 dpi; stating a resolution also keeps
// it from estimating one and warning about it.
constexpr int kSourceResolution = 300;
// White around a block handed to the engine, where the neighbours leave room for it: with
// too little, it misplaces the first and last lines' baselines.
constexpr int kBlockMargin = 40;
// Lines taller than this (a clock, a temperature) are read from a copy brought down to the
// second height: the engine's line finder loses text several times its usual size.
constexpr int kMaxLineHeight = 90;
constexpr int kLargeTextHeight = 48;
// Lines lower than this (the times and captions of a 720-pixel-wide screen) are read from a copy
// enlarged to the second height: the engine doubts them and runs their words together. Lower
// still, below the third, they are specks (a photo's grain, a screen's moiré): the page's
// smaller text has been enlarged already, and specks enlarged only cost seconds.
constexpr int kMinLineHeight = 26;
constexpr int kSmallTextHeight = 34;
constexpr int kMinEnlargedHeight = 14;
// Always loaded; the user's own language is added when its data is installed.
constexpr char kBaseLanguage[] = "eng";

// Tesseract's OpenMP build starts a team of threads inside every recognition; on a few
// cores that costs several times the work itself. This keeps the parallel regions entered
// from the current thread serial while it lives; the setting belongs to the calling thread
// only and is restored afterwards.
#if defined(_OPENMP)
class SerialOpenMpScope final
{
public:
    SerialOpenMpScope()
        : m_previous(omp_get_max_active_levels())
    {
        omp_set_max_active_levels(0);
    }
    ~SerialOpenMpScope() { omp_set_max_active_levels(m_previous); }
    SerialOpenMpScope(const SerialOpenMpScope&) = delete;
    SerialOpenMpScope& operator=(const SerialOpenMpScope&) = delete;

private:
    int m_previous;
};
#else
class SerialOpenMpScope final
{};
#endif

// More models make every word slower to read; a user rarely reads more than this many scripts.
constexpr std::size_t kMaxLanguages = 3;

// Tesseract's name for a locale's language ("deu", "chi_sim"), or empty.
std::string tesseractLanguage(const QLocale& locale)
{
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    if (locale.language() == QLocale::Chinese) {
        return locale.script() == QLocale::TraditionalHanScript ? "chi_tra" : "chi_sim";
    }
    return QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T).toStdString();
}

// The user's languages in their order of preference: the LANGUAGE list (which gettext honours
// ahead of the locale), then the locale that messages follow.
std::vector<std::string> userLanguages()
{
    QStringList names = qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            names.append(value);
            break;
        }
    }
    std::vector<std::string> languages;
    for (const QString& name : std::as_const(names)) {
        // "de_DE.UTF-8@euro" -> "de_DE"; QLocale knows nothing of encodings and modifiers.
        const std::string language =
            tesseractLanguage(QLocale(name.section(u'.', 0, 0).section(u'@', 0, 0)));
        if (!language.empty() &&
            std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(language);
        }
    }
    return languages;
}

// English, then every installed language the user reads, as Tesseract names a combination.
std::string languagesToLoad(const std::vector<std::string>& installed)
{
    std::string combined = kBaseLanguage;
    std::size_t count = 1;
    for (const std::string& language : userLanguages()) {
        if (count == kMaxLanguages)
            break;
        if (language == kBaseLanguage ||
            std::find(installed.begin(), installed.end(), language) == installed.end()) {
            continue;
        }
        combined += '+' + language;
        ++count;
    }
    return combined;
}

std::unique_ptr<tesseract::TessBaseAPI> startEngine()
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, kBaseLanguage, tesseract::OEM_LSTM_ONLY) != 0)
        return nullptr;

    std::vector<std::string> installed;
    engine->GetAvailableLanguagesAsVector(&installed);
    const std::string languages = languagesToLoad(installed);
    if (languages != kBaseLanguage &&
        engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0 &&
        engine->Init(nullptr, kBaseLanguage, tesseract::OEM_LSTM_ONLY) != 0) {
        return nullptr;
    }
    // The prepared page as one block: lines run across the whole page, so a label and its
    // value, or an item and its price, stay one line. The automatic layout analysis splits
    // them into columns and drops pieces it cannot fit into one; sparse text drops short
    // pieces (line numbers, a price's first digit).
    engine->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    // Pages arrive dark on light; a second, inverted reading of every doubtful line only costs.
    engine->SetVariable("tessedit_do_invert", "0");
    return engine;
}

// Starting an engine takes about as long as reading a few lines of text, so each pool thread
// keeps one (an engine serves one thread at a time) until the pool retires the thread.
// QThreadStorage rather than thread_local: Qt destroys it before the thread counts as finished, so
// at shutdown QThreadPool::waitForDone() returns only once every engine is gone, and none is torn
// down alongside Tesseract's own static data.
tesseract::TessBaseAPI* engineForThisThread()
{
    static QThreadStorage<std::shared_ptr<tesseract::TessBaseAPI>> engines;
    if (!engines.hasLocalData() || !engines.localData()) {
        std::shared_ptr<tesseract::TessBaseAPI> engine = startEngine();
        if (!engine)
            return nullptr;
        engines.setLocalData(std::move(engine));
    }
    return engines.localData().get();
}

// Tesseract's orientation model, kept per thread like the reader; null where its data
// (tesseract-ocr-osd) is not installed, which is found out once per thread.
tesseract::TessBaseAPI* orientationEngineForThisThread()
{
    struct Slot
    {
        std::shared_ptr<tesseract::TessBaseAPI> engine;
        bool tried = false;
    };
    static QThreadStorage<Slot> slots;
    Slot& slot = slots.localData();
    if (!slot.tried) {
        slot.tried = true;
        auto engine = std::make_shared<tesseract::TessBaseAPI>();
        if (engine->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) == 0)
            slot.engine = std::move(engine);
    }
    return slot.engine.get();
}

// A camera stores a photo as the phone was held and may tag its turn or not; a picture this
// large is a photo, whose text may lie on its side or upside down. Screenshots never do, and
// are not checked.
constexpr double kMinPhotoPixels = 6.0e6;
// The orientation model's confidence in its answer, below which the page is left as it is.
constexpr float kMinOrientationConfidence = 3.0F;

// Clockwise degrees (0, 90, 180, 270) by which the picture is turned from upright, as read
// from its prepared page.
int turnOfPage(const QImage& picture, const OcrPreprocessor::Page& page)
{
    const double pixels = static_cast<double>(picture.width()) * picture.height();
    if (pixels <= kMinPhotoPixels)
        return 0;
    tesseract::TessBaseAPI* osd = orientationEngineForThisThread();
    if (osd == nullptr)
        return 0;
    osd->SetImage(page.image.constBits(), page.image.width(), page.image.height(), 1,
                  static_cast<int>(page.image.bytesPerLine()));
    osd->SetSourceResolution(kSourceResolution);
    int degrees = 0;
    float confidence = 0.0F;
    const char* script = nullptr;
    float scriptConfidence = 0.0F;
    const bool found =
        osd->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    osd->Clear();
    if (!found || confidence < kMinOrientationConfidence)
        return 0;
    return degrees;
}

struct Line
{
    QString text;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

bool holdsLetterOrDigit(const QString& word)
{
    return std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Pictograms (signal bars, checkboxes, stars, emoji) come back as short words that the engine
// itself doubts; real words of the page, even in a poor photo, rarely score this low.
constexpr float kMinSymbolConfidence = 50.0F;
constexpr float kMinShortWordConfidence = 35.0F;
constexpr qsizetype kShortWord = 3;
constexpr float kMinWordConfidence = 20.0F;
constexpr float kMinLineConfidence = 40.0F;

bool isPictogram(const QString& word, float confidence)
{
    if (confidence < kMinWordConfidence)
        return true;
    if (confidence < kMinShortWordConfidence && word.size() <= kShortWord)
        return true;
    return confidence < kMinSymbolConfidence && !holdsLetterOrDigit(word);
}

// Small text (the times of a 720-pixel-wide screen, "1 h ago") loses word spaces the engine
// does not see, although its own character boxes show a gap wider than any between two
// letters of a word. In such text a gap of this share of the line's height beside a letter
// splits a word; digits and punctuation keep wide side bearings ("12", "8:15") and are left
// whole. Text of ordinary size keeps the engine's words: a monospaced font leaves gaps as wide
// around its narrow letters ("Your").
constexpr double kMinWordGap = 0.33;
constexpr int kMinWordGapPixels = 4;

// The word at the iterator, with a space wherever its characters stand a word space apart.
QString wordWithGaps(tesseract::ResultIterator& at, int lineHeight)
{
    struct Symbol
    {
        QString text;
        int left = 0;
        int right = 0;
    };
    std::vector<Symbol> symbols;
    do {
        const std::unique_ptr<char[]> utf8(at.GetUTF8Text(tesseract::RIL_SYMBOL));
        Symbol symbol{QString::fromUtf8(utf8 ? utf8.get() : ""), 0, 0};
        int top = 0;
        int bottom = 0;
        at.BoundingBox(tesseract::RIL_SYMBOL, &symbol.left, &top, &symbol.right, &bottom);
        symbols.push_back(std::move(symbol));
    } while (!at.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
             at.Next(tesseract::RIL_SYMBOL));
    std::vector<int> gaps;
    for (std::size_t i = 1; i < symbols.size(); ++i)
        gaps.push_back(symbols[i].left - symbols[i - 1].right);
    const int minGap = std::max(kMinWordGapPixels,
                                static_cast<int>(kMinWordGap * static_cast<double>(lineHeight)));
    QString word;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const QString& symbol = symbols[i].text;
        if (i > 0 && gaps[i - 1] >= minGap && !word.isEmpty() && !symbol.isEmpty() &&
            word.back().isLetterOrNumber() && symbol.front().isLetterOrNumber() &&
            (word.back().isLetter() || symbol.front().isLetter())) {
            word += u' ';
        }
        word += symbol;
    }
    return word.trimmed();
}

// The recognised lines with their boxes, without the symbols that open a line; lines with no
// letter or digit at all are pictograms read as punctuation and are left out.
std::vector<Line> readLines(tesseract::TessBaseAPI& engine, bool smallText)
{
    std::vector<Line> lines;
    const std::unique_ptr<tesseract::ResultIterator> at(engine.GetIterator());
    if (!at || at->Empty(tesseract::RIL_TEXTLINE))
        return lines;
    do {
        Line line;
        at->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
        // Texture read as letters (a photo's noise, a screen's moiré, a table's grain) makes
        // lines the engine doubts as a whole.
        if (at->Confidence(tesseract::RIL_TEXTLINE) < kMinLineConfidence)
            continue;
        do {
            const float confidence = at->Confidence(tesseract::RIL_WORD);
            QString word;
            if (smallText) {
                word = wordWithGaps(*at, line.bottom - line.top);
            } else {
                const std::unique_ptr<char[]> utf8(at->GetUTF8Text(tesseract::RIL_WORD));
                word = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            }
            // A pictogram before a label (a back arrow, a menu or radio icon) reads as symbols.
            if (word.isEmpty() || (line.text.isEmpty() && !holdsLetterOrDigit(word)) ||
                isPictogram(word, confidence)) {
                continue;
            }
            if (!line.text.isEmpty())
                line.text += u' ';
            line.text += word;
        } while (!at->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                 at->Next(tesseract::RIL_WORD));
        if (holdsLetterOrDigit(line.text))
            lines.push_back(std::move(line));
    } while (at->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

// The median height of the lines inside a block.
int lineHeight(const std::vector<QRect>& lines, const QRect& block)
{
    std::vector<QRect> inside;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(inside),
                 [&block](const QRect& line) { return block.contains(line); });
    return TextLayout::medianHeight(inside);
}

// Reading order: top to bottom; lines side by side on one row (a label and its value, an item
// and its price, should the engine read them apart) are read left to right as one line.
QString inReadingOrder(std::vector<Line> lines)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.top < b.top; });
    QString text;
    std::size_t first = 0;
    while (first < lines.size()) {
        const Line& seed = lines[first];
        std::size_t end = first + 1;
        for (; end < lines.size(); ++end) {
            const Line& next = lines[end];
            const int overlap = std::min(seed.bottom, next.bottom) - std::max(seed.top, next.top);
            const int smaller = std::min(seed.bottom - seed.top, next.bottom - next.top);
            if (2 * overlap < smaller)
                break;
        }
        std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(first),
                         lines.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Line& a, const Line& b) { return a.left < b.left; });
        if (!text.isEmpty())
            text += u'\n';
        for (std::size_t i = first; i < end; ++i) {
            if (i > first)
                text += u' ';
            text += lines[i].text;
        }
        first = end;
    }
    return text;
}

} // namespace

} // namespace vellumtide

extern "C" __attribute__((visibility("default"))) vellumtide::textreader::Status
vellumtide_read_text(const QImage& image, QString& text)
{
    using namespace vellumtide;
    using textreader::Status;
    tesseract::TessBaseAPI* engine = engineForThisThread();
    if (engine == nullptr)
        return Status::engineUnavailable;

    const SerialOpenMpScope serial;
    OcrPreprocessor::Page page = OcrPreprocessor::prepare(image);
    if (const int turn = turnOfPage(image, page); turn != 0)
        page = OcrPreprocessor::prepare(image.transformed(QTransform().rotate(360 - turn)));
    const std::vector<QRect> blocks = TextLayout::blocks(page.lines);
    const std::vector<QRect> areas =
        TextLayout::withMargins(blocks, page.image.rect(), kBlockMargin);
    bool recognized = true;
    bool wholePageSet = false;
    QStringList texts;
    for (std::size_t i = 0; i < blocks.size() && recognized; ++i) {
        const int height = lineHeight(page.lines, blocks[i]);
        const bool smallText = height >= kMinEnlargedHeight && height < kMinLineHeight;
        if (height > kMaxLineHeight || smallText) {
            // Text of clock size brought down, or small text brought up, to the size the engine
            // reads best.
            const double scale =
                static_cast<double>(height > kMaxLineHeight ? kLargeTextHeight : kSmallTextHeight) /
                height;
            const QImage part = page.image.copy(areas[i]).scaled(
                std::max(1, static_cast<int>(areas[i].width() * scale)),
                std::max(1, static_cast<int>(areas[i].height() * scale)), Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation);
            engine->SetImage(part.constBits(), part.width(), part.height(), 1,
                             static_cast<int>(part.bytesPerLine()));
            wholePageSet = false;
        } else {
            if (!wholePageSet) {
                engine->SetImage(page.image.constBits(), page.image.width(), page.image.height(), 1,
                                 static_cast<int>(page.image.bytesPerLine()));
                wholePageSet = true;
            }
            engine->SetRectangle(areas[i].x(), areas[i].y(), areas[i].width(), areas[i].height());
        }
        engine->SetSourceResolution(kSourceResolution);
        recognized = engine->Recognize(nullptr) == 0;
        const QString read = recognized ? inReadingOrder(readLines(*engine, smallText)) : QString();
        if (!read.isEmpty())
            texts.append(read);
    }
    if (recognized)
        text = texts.join(u'\n');
    engine->Clear();
    return recognized ? Status::read : Status::failed;
}

static_assert(
    std::is_same_v<decltype(&vellumtide_read_text), vellumtide::textreader::ReadFunction>);
