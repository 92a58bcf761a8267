#include "storage/OcrPreprocessor.h"

#include <QPainter>
#include <QTransform>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace vellumtide {

namespace {

// Side of the square window of the grey morphology. Wider than the strokes of phone text up
// to headline size (a 60 px bold stroke is about 9 px), so closing and opening remove text
// and leave its background, while the edge between two large areas survives both and so
// never counts as text.
constexpr int kWindow = 15;
// The same at half size, where text is found.
constexpr int kHalfWindow = 7;
// A stroke differs from its background by more than this; sensor noise and JPEG ringing by
// less. Text dimmed to half its contrast behind a dialog still clears it.
constexpr int kMinContrast = 40;
// Horizontal gap bridged when joining glyphs into regions: about a word space of phone text.
constexpr int kJoinWidth = 21;
// Vertical gap bridged: underscores, accents and i-dots are kept with their letters.
constexpr int kJoinHeight = 9;
// A region thinner than this and longer than kMaxMarkLength is a rule or divider, not text;
// shorter thin marks are underscores, dashes and dots.
constexpr int kMinRegionThickness = 8;
constexpr int kMaxMarkLength = 48;
// Width of the frame around a region that is taken as its background.
constexpr int kFrame = 4;
// Interior and frame of a region differ by less than this mean in every channel: no text.
constexpr double kMinMeanDifference = 1.5;
// The contrast that only the strongest 3 % of a region's pixels reach (the cores of its
// strokes) maps to full black; fainter text is stretched as far as bolder text.
constexpr double kStrokeQuantile = 0.97;
// Skew below this is left alone (a straightening costs a second analysis); beyond the limit,
// the estimate is more likely a misreading of a layout than a turned photo.
constexpr float kMinSkewDegrees = 0.4F;
constexpr float kMaxSkewDegrees = 10.0F;
// Below this confidence (ratio of the best alignment score to the mean), the estimate is noise.
constexpr float kMinSkewConfidence = 2.0F;
// A page whose regions have a median height below this is enlarged towards the target: the
// engine misreads small text, while phone text (26 to 32 px) reads well as it is and
// enlarging it only costs time.
constexpr int kMinTextHeight = 18;
constexpr double kTargetTextHeight = 32.0;
constexpr double kMaxScale = 3.0;

struct PixDeleter
{
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixHandle = std::unique_ptr<PIX, PixDeleter>;

struct BoxaDeleter
{
    void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
using BoxaHandle = std::unique_ptr<BOXA, BoxaDeleter>;

// One 8-bit channel, row after row without padding.
struct Plane
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;

    Plane(int w, int h)
        : width(w)
        , height(h)
        , data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    {}
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
    std::uint8_t at(int x, int y) const { return data[index(x, y)]; }
};

struct Region
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Minimum or maximum over a centred window of an odd number of values (van Herk / Gil-Werman: three
// comparisons per value whatever the window). Works on `count` rows of `lanes` values each,
// along the rows' direction, so the same code filters a row (lanes 1) and all columns at once
// (lanes = width), both in memory order.
class RankPass final
{
public:
    RankPass(int count, int lanes, int window)
        : m_count(count)
        , m_lanes(static_cast<std::size_t>(lanes))
        , m_window(window)
        , m_radius(window / 2)
        , m_forward(static_cast<std::size_t>(count + 2 * m_radius) * m_lanes)
        , m_backward(m_forward.size())
    {}

    template <typename Pick> void run(const std::uint8_t* in, std::uint8_t* out)
    {
        m_identity = Pick::kIdentity;
        const int padded = m_count + 2 * m_radius;
        for (int i = 0; i < padded; ++i) {
            const std::uint8_t* value = source(in, i);
            std::uint8_t* row = m_forward.data() + static_cast<std::size_t>(i) * m_lanes;
            if (i % m_window == 0) {
                fill(row, value);
            } else {
                const std::uint8_t* previous = row - m_lanes;
                for (std::size_t lane = 0; lane < m_lanes; ++lane)
                    row[lane] = Pick::pick(previous[lane], value ? value[lane] : m_identity);
            }
        }
        for (int i = padded - 1; i >= 0; --i) {
            const std::uint8_t* value = source(in, i);
            std::uint8_t* row = m_backward.data() + static_cast<std::size_t>(i) * m_lanes;
            if (i % m_window == m_window - 1 || i == padded - 1) {
                fill(row, value);
            } else {
                const std::uint8_t* next = row + m_lanes;
                for (std::size_t lane = 0; lane < m_lanes; ++lane)
                    row[lane] = Pick::pick(next[lane], value ? value[lane] : m_identity);
            }
        }
        for (int i = 0; i < m_count; ++i) {
            const std::uint8_t* left = m_backward.data() + static_cast<std::size_t>(i) * m_lanes;
            const std::uint8_t* right =
                m_forward.data() + static_cast<std::size_t>(i + 2 * m_radius) * m_lanes;
            std::uint8_t* target = out + static_cast<std::size_t>(i) * m_lanes;
            for (std::size_t lane = 0; lane < m_lanes; ++lane)
                target[lane] = Pick::pick(left[lane], right[lane]);
        }
    }

private:
    // The input row at padded position i, or null in the padding.
    const std::uint8_t* source(const std::uint8_t* in, int i) const
    {
        const int at = i - m_radius;
        if (at < 0 || at >= m_count)
            return nullptr;
        return in + static_cast<std::size_t>(at) * m_lanes;
    }

    void fill(std::uint8_t* row, const std::uint8_t* value) const
    {
        if (value)
            std::copy_n(value, m_lanes, row);
        else
            std::fill_n(row, m_lanes, m_identity);
    }

    int m_count;
    std::size_t m_lanes;
    int m_window;
    int m_radius;
    std::uint8_t m_identity = 0;
    std::vector<std::uint8_t> m_forward;
    std::vector<std::uint8_t> m_backward;
};

struct Larger
{
    static constexpr std::uint8_t kIdentity = 0;
    static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
};

struct Smaller
{
    static constexpr std::uint8_t kIdentity = 255;
    static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }
};

// Square filters of one window and one picture size, along rows and then along columns; the
// scratch memory is kept from one filter to the next.
class Morphology final
{
public:
    Morphology(int width, int height, int window)
        : m_across(width, height)
        , m_rows(width, 1, window)
        , m_columns(height, width, window)
    {}

    Plane dilate(const Plane& in) { return filter<Larger>(in); }
    Plane erode(const Plane& in) { return filter<Smaller>(in); }
    Plane close(const Plane& in) { return erode(dilate(in)); }
    Plane open(const Plane& in) { return dilate(erode(in)); }

private:
    template <typename Pick> Plane filter(const Plane& in)
    {
        for (int y = 0; y < in.height; ++y) {
            m_rows.run<Pick>(in.data.data() + in.index(0, y),
                             m_across.data.data() + in.index(0, y));
        }
        Plane out(in.width, in.height);
        m_columns.run<Pick>(m_across.data.data(), out.data.data());
        return out;
    }

    Plane m_across;
    RankPass m_rows;
    RankPass m_columns;
};

struct Analysis
{
    std::array<Plane, 3> channels; // red, green, blue at full size
    PixHandle strokes; // 1 bpp at half size: where some channel has a thin, strong feature
};

// Text is found at half size, a quarter of the work: phone text keeps strokes of a pixel or
// more there, and its contrast survives the averaging.
Analysis analyse(const QImage& rgb)
{
    const int w = rgb.width();
    const int h = rgb.height();
    Analysis analysis{{Plane(w, h), Plane(w, h), Plane(w, h)}, nullptr};
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = analysis.channels[0].index(x, y);
            analysis.channels[0].data[i] = static_cast<std::uint8_t>(qRed(line[x]));
            analysis.channels[1].data[i] = static_cast<std::uint8_t>(qGreen(line[x]));
            analysis.channels[2].data[i] = static_cast<std::uint8_t>(qBlue(line[x]));
        }
    }

    const int halfWidth = std::max(1, w / 2);
    const int halfHeight = std::max(1, h / 2);
    Morphology morphology(halfWidth, halfHeight, kHalfWindow);
    std::vector<std::uint8_t> contrast(
        static_cast<std::size_t>(halfWidth) * static_cast<std::size_t>(halfHeight), 0);
    for (const Plane& channel : analysis.channels) {
        Plane half(halfWidth, halfHeight);
        for (int y = 0; y < halfHeight; ++y) {
            const int y1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < halfWidth; ++x) {
                const int x1 = std::min(2 * x + 1, w - 1);
                const int sum = channel.at(2 * x, 2 * y) + channel.at(x1, 2 * y) +
                                channel.at(2 * x, y1) + channel.at(x1, y1);
                half.data[half.index(x, y)] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
        const Plane closed = morphology.close(half);
        const Plane opened = morphology.open(half);
        for (std::size_t i = 0; i < contrast.size(); ++i) {
            contrast[i] =
                std::max(contrast[i], static_cast<std::uint8_t>(closed.data[i] - opened.data[i]));
        }
    }

    analysis.strokes.reset(pixCreate(halfWidth, halfHeight, 1));
    l_uint32* bits = pixGetData(analysis.strokes.get());
    const auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(analysis.strokes.get()));
    for (int y = 0; y < halfHeight; ++y) {
        l_uint32* line = bits + static_cast<std::size_t>(y) * wordsPerLine;
        const std::uint8_t* row =
            contrast.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(halfWidth);
        for (int x = 0; x < halfWidth; ++x) {
            if (row[x] > kMinContrast)
                line[x >> 5] |= 0x80000000U >> (x & 31);
        }
    }
    return analysis;
}

// The picture turned by `degrees` (clockwise) about its centre, corners filled with the
// colour of its own corners so that no new edge appears there.
QImage rotated(const QImage& rgb, float degrees)
{
    const QRgb corner = rgb.pixel(0, 0);
    QImage out(rgb.size(), QImage::Format_RGB32);
    out.fill(corner);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(rgb.width() / 2.0, rgb.height() / 2.0);
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(static_cast<double>(degrees));
    turn.translate(-centre.x(), -centre.y());
    painter.setTransform(turn);
    painter.drawImage(0, 0, rgb);
    painter.end();
    return out;
}

// Regions at full size, from the half-size strokes.
std::vector<Region> findRegions(PIX* strokes, int width, int height)
{
    const PixHandle joined(pixCloseSafeBrick(nullptr, strokes, kJoinWidth / 2, kJoinHeight / 2));
    std::vector<Region> regions;
    if (!joined)
        return regions;
    const BoxaHandle boxes(pixConnCompBB(joined.get(), 8));
    if (!boxes)
        return regions;
    const int count = boxaGetCount(boxes.get());
    regions.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Region region;
        if (boxaGetBoxGeometry(boxes.get(), i, &region.x, &region.y, &region.width,
                               &region.height) != 0) {
            continue;
        }
        region.x *= 2;
        region.y *= 2;
        region.width = std::min(2 * region.width, width - region.x);
        region.height = std::min(2 * region.height, height - region.y);
        const int thickness = std::min(region.width, region.height);
        const int length = std::max(region.width, region.height);
        if (thickness >= kMinRegionThickness || length <= kMaxMarkLength)
            regions.push_back(region);
    }
    return regions;
}

// Writes one region into the page: the channel where interior and frame differ most decides
// both the grey and the polarity (text darker or lighter than its frame); the distance of each
// pixel from its local background, stretched so that stroke cores are black.
void renderRegion(const Analysis& analysis, const Region& region, Plane& page)
{
    const int width = page.width;
    const int height = page.height;
    const int left = std::max(0, region.x - kFrame);
    const int top = std::max(0, region.y - kFrame);
    const int right = std::min(width, region.x + region.width + kFrame);
    const int bottom = std::min(height, region.y + region.height + kFrame);
    auto inside = [&](int x, int y) {
        return x >= region.x && x < region.x + region.width && y >= region.y &&
               y < region.y + region.height;
    };

    double bestDifference = 0.0;
    const Plane* best = nullptr;
    for (const Plane& channel : analysis.channels) {
        double interior = 0.0;
        double frame = 0.0;
        std::size_t interiorCount = 0;
        std::size_t frameCount = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (inside(x, y)) {
                    interior += channel.at(x, y);
                    ++interiorCount;
                } else {
                    frame += channel.at(x, y);
                    ++frameCount;
                }
            }
        }
        if (interiorCount == 0 || frameCount == 0)
            return;
        const double difference =
            interior / static_cast<double>(interiorCount) - frame / static_cast<double>(frameCount);
        if (std::abs(difference) > std::abs(bestDifference)) {
            bestDifference = difference;
            best = &channel;
        }
    }
    if (best == nullptr || std::abs(bestDifference) < kMinMeanDifference)
        return;

    // The local background: dark strokes closed over, or light strokes opened away, in a patch
    // with room for the window around the region.
    const bool darkText = bestDifference < 0.0;
    const int radius = kWindow / 2;
    const int patchLeft = std::max(0, left - radius);
    const int patchTop = std::max(0, top - radius);
    Plane patch(std::min(width, right + radius) - patchLeft,
                std::min(height, bottom + radius) - patchTop);
    for (int y = 0; y < patch.height; ++y) {
        std::copy_n(best->data.data() + best->index(patchLeft, patchTop + y), patch.width,
                    patch.data.data() + patch.index(0, y));
    }
    Morphology morphology(patch.width, patch.height, kWindow);
    const Plane background = darkText ? morphology.close(patch) : morphology.open(patch);
    auto strength = [&](int x, int y) -> int {
        const std::size_t i = patch.index(x - patchLeft, y - patchTop);
        return darkText ? background.data[i] - patch.data[i] : patch.data[i] - background.data[i];
    };
    std::array<std::size_t, 256> histogram{};
    std::size_t total = 0;
    for (int y = region.y; y < region.y + region.height; ++y) {
        for (int x = region.x; x < region.x + region.width; ++x) {
            ++histogram[static_cast<std::size_t>(strength(x, y))];
            ++total;
        }
    }
    const auto wanted = static_cast<std::size_t>(kStrokeQuantile * static_cast<double>(total));
    int strokeLevel = 255;
    std::size_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[static_cast<std::size_t>(level)];
        if (seen >= wanted) {
            strokeLevel = level;
            break;
        }
    }
    strokeLevel = std::max(strokeLevel, kMinContrast);

    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const int ink = std::min(255, strength(x, y) * 255 / strokeLevel);
            std::uint8_t& target = page.data[page.index(x, y)];
            target = std::min(target, static_cast<std::uint8_t>(255 - ink));
        }
    }
}

// Median height of the regions that are more than marks.
int medianHeight(const std::vector<Region>& all)
{
    std::vector<Region> regions;
    std::copy_if(all.begin(), all.end(), std::back_inserter(regions),
                 [](const Region& r) { return r.height >= kMinRegionThickness; });
    if (regions.empty())
        return 0;
    const auto middle = regions.begin() + static_cast<std::ptrdiff_t>(regions.size() / 2);
    std::nth_element(regions.begin(), middle, regions.end(),
                     [](const Region& a, const Region& b) { return a.height < b.height; });
    return middle->height;
}

} // namespace

QImage OcrPreprocessor::prepare(const QImage& picture)
{
    if (picture.isNull())
        return {};
    QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    Analysis analysis = analyse(rgb);

    float skew = 0.0F;
    float confidence = 0.0F;
    if (pixFindSkew(analysis.strokes.get(), &skew, &confidence) == 0 &&
        confidence >= kMinSkewConfidence && std::abs(skew) >= kMinSkewDegrees &&
        std::abs(skew) <= kMaxSkewDegrees) {
        rgb = rotated(rgb, skew);
        analysis = analyse(rgb);
    }

    const std::vector<Region> regions =
        findRegions(analysis.strokes.get(), rgb.width(), rgb.height());
    Plane page(rgb.width(), rgb.height());
    std::fill(page.data.begin(), page.data.end(), std::uint8_t{255});
    for (const Region& region : regions)
        renderRegion(analysis, region, page);

    QImage grey(page.width, page.height, QImage::Format_Grayscale8);
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(page.data.data() + page.index(0, y), page.width, grey.scanLine(y));
    }

    const int textHeight = medianHeight(regions);
    if (textHeight > 0 && textHeight < kMinTextHeight) {
        const double scale = std::min(kMaxScale, kTargetTextHeight / textHeight);
        grey = grey.scaled(static_cast<int>(std::lround(grey.width() * scale)),
                           static_cast<int>(std::lround(grey.height() * scale)),
                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return grey;
}

} // namespace vellumtide
