#include "recognition/OcrPreprocessor.h"

#include "recognition/PagePerspective.h"
#include "recognition/TextLayout.h"

#include <QPainter>
#include <QTransform>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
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
// Strokes wider than the half-size window (text of about 90 px and up: clocks, temperatures,
// airport codes) are found again at an eighth of the size, where they are as thin as body text.
constexpr int kCoarseFactor = 8;
constexpr int kCoarseWindow = 5;
// At that size a paragraph of body text averages to a grey that differs from the page by a
// few dozen levels; only strokes of large text reach this multiple of the stroke cut-off.
constexpr int kCoarseContrastFactor = 3;
// A region fewer of whose stroke pixels than this share were found at half size is large
// text: its background is found with a window wider than its strokes.
constexpr double kMinFineShare = 0.5;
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
// Icons drawn against their text, told from glyphs by shape and by the line's own letters
// (its marks of at least the first share of its height; specks and punctuation aside).
// An emoji or a pin stands taller than twice the typical letter and clearly above the tallest
// other one, and is no narrow bracket. A battery's outline is as tall as the digits beside it,
// far wider, and empty in its middle (its charge, a solid area, is no stroke and is gone
// already) or holding a mark; letters run together are wide too, but have ink in the middle.
constexpr double kMinLetterShare = 0.3;
constexpr double kMinIconRise = 2.0;
constexpr double kMinIconLead = 1.3;
constexpr double kMinIconAspect = 0.5;
constexpr double kAscenderQuantile = 0.8;
constexpr double kMinOutlineAspect = 1.6;
constexpr double kMinOutlineRise = 0.9;
constexpr double kMaxOutlineFill = 0.45;
constexpr double kMaxOutlineCentreFill = 0.05;
constexpr double kMinSolidFill = 0.85;
constexpr int kMinStairs = 3;
// An icon in colour (a pin, an emoji) on a line of letters in none: strong colour over much of
// its box, and taller than the typical letter by less than a plain icon must be.
constexpr int kMinChroma = 80;
constexpr double kMinIconColour = 0.3;
constexpr double kMaxLetterColour = 0.05;
constexpr double kMinColourIconRise = 1.2;
// The sweep looks a little beyond the limit, so that a turn near it is not taken for the edge
// of the sweep (where the search gives up).
constexpr float kSkewSweepDegrees = 12.0F;
// A page whose regions have a median height below this is enlarged towards the target: the
// engine misreads small text, while phone text (26 to 32 px) reads well as it is and
// enlarging it only costs time.
constexpr int kMinTextHeight = 18;
constexpr double kTargetTextHeight = 32.0;
constexpr double kMaxScale = 3.0;
// The enlarged page stays below this many pixels: a photo's noise specks look like small text,
// and a 12-megapixel photo enlarged takes seconds to read for nothing.
constexpr double kMaxPagePixels = 6.0e6;
// A frame drawn around text (an outlined button, a pill, a box around a code) is a thin
// outline: its ink covers little of its box, and other marks lie wholly inside it.
constexpr double kMaxFrameInk = 0.12;
constexpr int kMinFrameWidth = 60;
constexpr int kMinFrameHeight = 36;
// A pictogram beside text: no wider than this many times its height, and taller than the text
// beside it by the first factor but not by the second (larger text is text).
constexpr double kMaxPictogramAspect = 1.6;
constexpr double kMinPictogramRise = 1.15;
constexpr double kMaxPictogramRise = 2.5;
constexpr int kMinBarAspect = 4;
constexpr double kMinBarRise = 2.5;
// A camera's photo is stretched below its brightest content (the level that a thousandth of
// the picture is brighter than: the paper of a page, the light text of a dark screen) so that
// this lands on the second level, nothing lighter is clipped, and the grain left after
// smoothing spans about the first (a third of the stroke cut-off). Photos whose brightest
// content the stretch could lift by less than the factor are left as they are.
constexpr double kBrightQuantile = 0.999;
constexpr double kMinLift = 1.25;
constexpr int kLiftedGrain = 13;
constexpr int kLiftedBright = 250;
// Half the width of the band along a warped page's edges that holds no text, at half size: the
// page's outline is found to within a few pixels.
constexpr int kMinEdgeBand = 6;
constexpr double kEdgeBandShare = 0.006;
// Ink rows of a region shorter than this share of its tallest line are accents, dots and
// underscores of the neighbouring line, not lines of their own.
constexpr double kMinLineShare = 0.35;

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

struct PixaDeleter
{
    void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};
using PixaHandle = std::unique_ptr<PIXA, PixaDeleter>;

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
    PixHandle fine;    // the same, found at half size only (without the large strokes)
};

// The mean of each factor x factor square.
Plane shrink(const Plane& in, int factor)
{
    Plane out(std::max(1, in.width / factor), std::max(1, in.height / factor));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sum = 0;
            int count = 0;
            for (int dy = 0; dy < factor && y * factor + dy < in.height; ++dy) {
                for (int dx = 0; dx < factor && x * factor + dx < in.width; ++dx) {
                    sum += in.at(x * factor + dx, y * factor + dy);
                    ++count;
                }
            }
            out.data[out.index(x, y)] = static_cast<std::uint8_t>(sum / std::max(1, count));
        }
    }
    return out;
}

// Per pixel, the largest difference between a thin feature and its surroundings over the
// channels: closing minus opening of each.
std::vector<std::uint8_t> strokeContrast(const std::array<Plane, 3>& channels, int window)
{
    Morphology morphology(channels[0].width, channels[0].height, window);
    std::vector<std::uint8_t> contrast(channels[0].data.size(), 0);
    for (const Plane& channel : channels) {
        const Plane closed = morphology.close(channel);
        const Plane opened = morphology.open(channel);
        for (std::size_t i = 0; i < contrast.size(); ++i) {
            contrast[i] =
                std::max(contrast[i], static_cast<std::uint8_t>(closed.data[i] - opened.data[i]));
        }
    }
    return contrast;
}

// The level below which the given share of a histogram's values lie.
int quantileOf(const std::array<std::size_t, 256>& histogram, double share)
{
    std::size_t total = 0;
    for (const std::size_t count : histogram)
        total += count;
    const auto wanted = static_cast<std::size_t>(share * static_cast<double>(total));
    std::size_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[static_cast<std::size_t>(level)];
        if (seen >= wanted)
            return level;
    }
    return 255;
}

// The mean of each 3 x 3 square (edges repeated).
Plane boxBlur(const Plane& in)
{
    Plane across(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const int sum = in.at(std::max(0, x - 1), y) + in.at(x, y) +
                            in.at(std::min(in.width - 1, x + 1), y);
            across.data[across.index(x, y)] = static_cast<std::uint8_t>((sum + 1) / 3);
        }
    }
    Plane out(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        const int above = std::max(0, y - 1);
        const int below = std::min(in.height - 1, y + 1);
        for (int x = 0; x < in.width; ++x) {
            const int sum = across.at(x, above) + across.at(x, y) + across.at(x, below);
            out.data[out.index(x, y)] = static_cast<std::uint8_t>((sum + 1) / 3);
        }
    }
    return out;
}

// A page photographed in dim light: its text differs from the paper by a score of grey levels,
// under the stroke cut-off, while the camera's grain is as strong as in good light. The
// picture is smoothed (its text is far larger than the grain) and stretched below its
// brightest level by as much as the remaining grain allows, so that text clears the cut-off
// and grain does not. A dark screen's light text is that brightest level and keeps its
// contrast.
QImage liftDimLight(const QImage& rgb)
{
    const int w = rgb.width();
    const int h = rgb.height();
    std::array<Plane, 3> channels{Plane(w, h), Plane(w, h), Plane(w, h)};
    std::array<std::size_t, 256> histogram{};
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = channels[0].index(x, y);
            channels[0].data[i] = static_cast<std::uint8_t>(qRed(line[x]));
            channels[1].data[i] = static_cast<std::uint8_t>(qGreen(line[x]));
            channels[2].data[i] = static_cast<std::uint8_t>(qBlue(line[x]));
            ++histogram[static_cast<std::size_t>(
                std::max({qRed(line[x]), qGreen(line[x]), qBlue(line[x])}))];
        }
    }
    const int bright = std::max(1, quantileOf(histogram, kBrightQuantile));
    const double room = static_cast<double>(kLiftedBright) / bright;
    if (room < kMinLift)
        return rgb;

    for (Plane& channel : channels)
        channel = boxBlur(channel);
    // The grain left: the median stroke contrast of the smoothed picture, where text is found;
    // most of a page is paper.
    std::array<Plane, 3> halves{shrink(channels[0], 2), shrink(channels[1], 2),
                                shrink(channels[2], 2)};
    std::array<std::size_t, 256> grain{};
    for (const std::uint8_t value : strokeContrast(halves, kHalfWindow))
        ++grain[value];
    const int noise = std::max(1, quantileOf(grain, 0.5));
    const double gain = std::clamp(static_cast<double>(kLiftedGrain) / noise, 1.0, room);

    QImage out(w, h, QImage::Format_RGB32);
    auto lift = [&](std::uint8_t value) {
        return std::clamp(static_cast<int>(std::lround(kLiftedBright - (bright - value) * gain)), 0,
                          255);
    };
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = channels[0].index(x, y);
            line[x] = qRgb(lift(channels[0].data[i]), lift(channels[1].data[i]),
                           lift(channels[2].data[i]));
        }
    }
    return out;
}

// Text is found at half size, a quarter of the work: phone text keeps strokes of a pixel or
// more there, and its contrast survives the averaging.
Analysis analyse(const QImage& rgb)
{
    const int w = rgb.width();
    const int h = rgb.height();
    Analysis analysis{{Plane(w, h), Plane(w, h), Plane(w, h)}, nullptr, nullptr};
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
    std::array<Plane, 3> halves{Plane(halfWidth, halfHeight), Plane(halfWidth, halfHeight),
                                Plane(halfWidth, halfHeight)};
    for (std::size_t c = 0; c < halves.size(); ++c) {
        const Plane& channel = analysis.channels[c];
        Plane& half = halves[c];
        for (int y = 0; y < halfHeight; ++y) {
            const int y1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < halfWidth; ++x) {
                const int x1 = std::min(2 * x + 1, w - 1);
                const int sum = channel.at(2 * x, 2 * y) + channel.at(x1, 2 * y) +
                                channel.at(2 * x, y1) + channel.at(x1, y1);
                half.data[half.index(x, y)] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    const std::vector<std::uint8_t> contrast = strokeContrast(halves, kHalfWindow);

    std::array<Plane, 3> coarse{shrink(halves[0], kCoarseFactor / 2),
                                shrink(halves[1], kCoarseFactor / 2),
                                shrink(halves[2], kCoarseFactor / 2)};
    // Spread by a cell, so that a large glyph's strokes come out as one piece rather than in
    // bands where the cells straddle an edge.
    Plane coarseContrast(coarse[0].width, coarse[0].height);
    coarseContrast.data = strokeContrast(coarse, kCoarseWindow);
    coarseContrast = Morphology(coarse[0].width, coarse[0].height, 3).dilate(coarseContrast);
    const int coarseWidth = coarse[0].width;
    const int coarseHeight = coarse[0].height;

    analysis.strokes.reset(pixCreate(halfWidth, halfHeight, 1));
    analysis.fine.reset(pixCreate(halfWidth, halfHeight, 1));
    l_uint32* bits = pixGetData(analysis.strokes.get());
    l_uint32* fineBits = pixGetData(analysis.fine.get());
    const auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(analysis.strokes.get()));
    const int coarseCutOff = kCoarseContrastFactor * kMinContrast;
    constexpr int coarseStep = kCoarseFactor / 2;
    for (int y = 0; y < halfHeight; ++y) {
        l_uint32* line = bits + static_cast<std::size_t>(y) * wordsPerLine;
        l_uint32* fineLine = fineBits + static_cast<std::size_t>(y) * wordsPerLine;
        const std::uint8_t* row =
            contrast.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(halfWidth);
        const int cy = std::min(y / coarseStep, coarseHeight - 1);
        const std::uint8_t* coarseRow =
            coarseContrast.data.data() +
            static_cast<std::size_t>(cy) * static_cast<std::size_t>(coarseWidth);
        for (int x = 0; x < halfWidth; ++x) {
            const int cx = std::min(x / coarseStep, coarseWidth - 1);
            const l_uint32 bit = 0x80000000U >> (x & 31);
            if (row[x] > kMinContrast) {
                line[x >> 5] |= bit;
                fineLine[x >> 5] |= bit;
            } else if (coarseRow[cx] > coarseCutOff) {
                line[x >> 5] |= bit;
            }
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

// Takes the edges of a warped page or screen out of the half-size strokes: the moire of a
// screen and the sharpening of the camera leave a row of specks along them, which would be read
// as a line of text or join the text beside the edge.
void clearEdges(PIX* strokes, const QRect& pageArea)
{
    const QRect half(pageArea.x() / 2, pageArea.y() / 2, pageArea.width() / 2,
                     pageArea.height() / 2);
    const int band = std::max(kMinEdgeBand, static_cast<int>(kEdgeBandShare * half.height()));
    const std::array<QRect, 4> edges{
        QRect(half.left() - band, half.top() - band, half.width() + 2 * band, 2 * band),
        QRect(half.left() - band, half.bottom() - band, half.width() + 2 * band, 2 * band),
        QRect(half.left() - band, half.top() - band, 2 * band, half.height() + 2 * band),
        QRect(half.right() - band, half.top() - band, 2 * band, half.height() + 2 * band)};
    for (const QRect& edge : edges) {
        BOX* box = boxCreate(edge.x(), edge.y(), edge.width(), edge.height());
        pixClearInRect(strokes, box);
        boxDestroy(&box);
    }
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

// The window that takes a region's text away and leaves its background: wider than the strokes
// of large text, which the half-size analysis barely sees.
int backgroundWindow(const Analysis& analysis, const Region& region)
{
    BOX* box = boxCreate(region.x / 2, region.y / 2, std::max(1, region.width / 2),
                         std::max(1, region.height / 2));
    const PixHandle all(pixClipRectangle(analysis.strokes.get(), box, nullptr));
    const PixHandle fine(pixClipRectangle(analysis.fine.get(), box, nullptr));
    boxDestroy(&box);
    l_int32 allCount = 0;
    l_int32 fineCount = 0;
    if (all)
        pixCountPixels(all.get(), &allCount, nullptr);
    if (fine)
        pixCountPixels(fine.get(), &fineCount, nullptr);
    if (static_cast<double>(fineCount) >= kMinFineShare * static_cast<double>(allCount))
        return kWindow;
    return std::clamp(region.height / 3, kWindow, 81) | 1;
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
    const int window = backgroundWindow(analysis, region);
    const int radius = window / 2;
    const int patchLeft = std::max(0, left - radius);
    const int patchTop = std::max(0, top - radius);
    Plane patch(std::min(width, right + radius) - patchLeft,
                std::min(height, bottom + radius) - patchTop);
    for (int y = 0; y < patch.height; ++y) {
        std::copy_n(best->data.data() + best->index(patchLeft, patchTop + y), patch.width,
                    patch.data.data() + patch.index(0, y));
    }
    Morphology morphology(patch.width, patch.height, window);
    const Plane background = darkText ? morphology.close(patch) : morphology.open(patch);
    auto strength = [&](int x, int y) -> int {
        const std::size_t i = patch.index(x - patchLeft, y - patchTop);
        return darkText ? background.data[i] - patch.data[i] : patch.data[i] - background.data[i];
    };
    std::array<std::size_t, 256> histogram{};
    for (int y = region.y; y < region.y + region.height; ++y) {
        for (int x = region.x; x < region.x + region.width; ++x)
            ++histogram[static_cast<std::size_t>(strength(x, y))];
    }
    int strokeLevel = quantileOf(histogram, kStrokeQuantile);
    strokeLevel = std::max(strokeLevel, kMinContrast);

    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const int ink = std::min(255, strength(x, y) * 255 / strokeLevel);
            std::uint8_t& target = page.data[page.index(x, y)];
            target = std::min(target, static_cast<std::uint8_t>(255 - ink));
        }
    }
}

// Median height of the lines that are more than marks.
int medianHeight(const std::vector<QRect>& lines)
{
    std::vector<QRect> solid;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(solid),
                 [](const QRect& line) { return line.height() >= kMinRegionThickness; });
    return TextLayout::medianHeight(solid);
}

// The page's ink (darker than mid grey) inside `area` as a 1 bpp picture of the area's size.
PixHandle inkOf(const Plane& page, const QRect& area)
{
    PixHandle ink(pixCreate(area.width(), area.height(), 1));
    l_uint32* bits = pixGetData(ink.get());
    const auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(ink.get()));
    for (int y = 0; y < area.height(); ++y) {
        l_uint32* line = bits + static_cast<std::size_t>(y) * wordsPerLine;
        for (int x = 0; x < area.width(); ++x) {
            if (page.at(area.x() + x, area.y() + y) < 128)
                line[x >> 5] |= 0x80000000U >> (x & 31);
        }
    }
    return ink;
}

PixHandle inkOf(const Plane& page)
{
    return inkOf(page, QRect(0, 0, page.width, page.height));
}

// Takes outlines drawn around text off the page: a mark whose ink covers little of its box
// and that holds other marks wholly inside is a frame, not a glyph.
void removeFrames(Plane& page)
{
    const PixHandle ink = inkOf(page);
    PIXA* pieces = nullptr;
    const BoxaHandle boxes(pixConnComp(ink.get(), &pieces, 8));
    if (!boxes || pieces == nullptr)
        return;
    const int count = boxaGetCount(boxes.get());
    std::vector<Region> all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Region& r = all[static_cast<std::size_t>(i)];
        boxaGetBoxGeometry(boxes.get(), i, &r.x, &r.y, &r.width, &r.height);
    }
    for (int i = 0; i < count; ++i) {
        const Region& frame = all[static_cast<std::size_t>(i)];
        if (frame.width < kMinFrameWidth || frame.height < kMinFrameHeight)
            continue;
        const PixHandle piece(pixaGetPix(pieces, i, L_CLONE));
        l_int32 inkCount = 0;
        pixCountPixels(piece.get(), &inkCount, nullptr);
        const double area = static_cast<double>(frame.width) * static_cast<double>(frame.height);
        if (static_cast<double>(inkCount) > kMaxFrameInk * area)
            continue;
        const bool holdsMarks = std::any_of(all.begin(), all.end(), [&frame](const Region& r) {
            return r.x > frame.x && r.y > frame.y && r.x + r.width < frame.x + frame.width &&
                   r.y + r.height < frame.y + frame.height;
        });
        if (!holdsMarks)
            continue;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                l_uint32 value = 0;
                pixGetPixel(piece.get(), x, y, &value);
                if (value != 0)
                    page.data[page.index(frame.x + x, frame.y + y)] = 255;
            }
        }
    }
    pixaDestroy(&pieces);
}

// The lines of text inside a region, from the rows of the page that hold ink: bands of ink
// apart by at least one clear row, accents and underscores kept with the nearest line.
void splitIntoLines(const Plane& page, const Region& region, std::vector<QRect>& lines)
{
    struct Band
    {
        int top;
        int bottom; // exclusive
        int left;
        int right; // exclusive
    };
    std::vector<Band> bands;
    for (int y = region.y; y < region.y + region.height; ++y) {
        int left = -1;
        int right = -1;
        for (int x = region.x; x < region.x + region.width; ++x) {
            if (page.at(x, y) < 128) {
                if (left < 0)
                    left = x;
                right = x + 1;
            }
        }
        if (left < 0)
            continue;
        if (!bands.empty() && bands.back().bottom == y) {
            Band& band = bands.back();
            band.bottom = y + 1;
            band.left = std::min(band.left, left);
            band.right = std::max(band.right, right);
        } else {
            bands.push_back({y, y + 1, left, right});
        }
    }
    if (bands.empty())
        return;
    int tallest = 0;
    for (const Band& band : bands)
        tallest = std::max(tallest, band.bottom - band.top);
    const auto minHeight = static_cast<int>(kMinLineShare * tallest);
    std::vector<Band> kept;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        Band band = bands[i];
        if (band.bottom - band.top >= minHeight) {
            kept.push_back(band);
            continue;
        }
        // A mark above or below a line: join the nearer neighbour of line height.
        const Band* above = kept.empty() ? nullptr : &kept.back();
        const Band* below = nullptr;
        for (std::size_t j = i + 1; j < bands.size(); ++j) {
            if (bands[j].bottom - bands[j].top >= minHeight) {
                below = &bands[j];
                break;
            }
        }
        const int gapAbove = above ? band.top - above->bottom : INT_MAX;
        const int gapBelow = below ? below->top - band.bottom : INT_MAX;
        if (above != nullptr && gapAbove <= gapBelow) {
            Band& target = kept.back();
            target.bottom = band.bottom;
            target.left = std::min(target.left, band.left);
            target.right = std::max(target.right, band.right);
        } else if (below != nullptr) {
            Band& target = bands[static_cast<std::size_t>(below - bands.data())];
            target.top = band.top;
            target.left = std::min(target.left, band.left);
            target.right = std::max(target.right, band.right);
        } else {
            kept.push_back(band);
        }
    }
    for (const Band& band : kept)
        lines.emplace_back(band.left, band.top, band.right - band.left, band.bottom - band.top);
}

// Takes pictograms off the page: a mark of its own beside text on the same row (a checkbox, a
// radio button, an icon before a label) that stands taller than that text yet is no wider
// than tall, and upright bars. Text beside them is left as it is.
void removePictograms(Plane& page, std::vector<QRect>& lines)
{
    std::vector<bool> drop(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QRect& mark = lines[i];
        if (mark.width() > kMaxPictogramAspect * mark.height())
            continue;
        std::vector<int> heights;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const QRect& other = lines[j];
            const int overlap =
                std::min(mark.bottom(), other.bottom()) - std::max(mark.top(), other.top());
            if (j != i && 2 * overlap >= std::min(mark.height(), other.height()) &&
                other.width() > kMaxPictogramAspect * other.height()) {
                heights.push_back(other.height());
            }
        }
        if (heights.empty())
            continue;
        std::nth_element(heights.begin(),
                         heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                         heights.end());
        const int text = heights[heights.size() / 2];
        drop[i] =
            mark.height() >= kMinPictogramRise * text && mark.height() <= kMaxPictogramRise * text;
    }
    // Upright bars far taller than the text (the seam between two tiles, a scroll bar) are no
    // text either, and would bridge the gutter between columns.
    const int textHeight = TextLayout::medianHeight(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QRect& bar = lines[i];
        if (bar.height() >= kMinBarAspect * bar.width() && bar.height() > kMinBarRise * textHeight)
            drop[i] = true;
    }
    std::vector<QRect> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!drop[i]) {
            kept.push_back(lines[i]);
            continue;
        }
        const QRect& mark = lines[i];
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            std::fill_n(page.data.begin() + static_cast<std::ptrdiff_t>(page.index(mark.left(), y)),
                        mark.width(), std::uint8_t{255});
    }
    lines = std::move(kept);
}

struct Mark
{
    QRect box;
    int ink = 0;
    int centreInk = 0;    // in the middle half of the box, both ways
    double colour = 0.0;  // share of its box in strong colour in the picture
    bool painted = false; // an area of colour in the picture, not a mark of the page
    bool icon = false;
};

struct LineMarks
{
    std::vector<Mark> marks; // the page's marks first, in the order of `pieces`
    PixaHandle pieces;
};

// Per pixel, how far its channels lie apart: grey ink has none, a red pin or a yellow face much.
Plane chromaOf(const QImage& rgb)
{
    Plane chroma(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            chroma.data[chroma.index(x, y)] =
                static_cast<std::uint8_t>(std::max({r, g, b}) - std::min({r, g, b}));
        }
    }
    return chroma;
}

double colourShare(const Plane& chroma, const QRect& box)
{
    int strong = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            strong += chroma.at(x, y) >= kMinChroma ? 1 : 0;
    }
    return static_cast<double>(strong) /
           std::max(1.0, static_cast<double>(box.width()) * box.height());
}

// The connected areas of strong colour that lie wholly inside `area` (those that reach its edge
// are the background of a banner or a button), in the picture's coordinates.
std::vector<QRect> colourAreas(const Plane& chroma, const QRect& area)
{
    std::vector<QRect> areas;
    if (area.isEmpty())
        return areas;
    const PixHandle strong(pixCreate(area.width(), area.height(), 1));
    l_uint32* bits = pixGetData(strong.get());
    const auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(strong.get()));
    for (int y = 0; y < area.height(); ++y) {
        l_uint32* line = bits + static_cast<std::size_t>(y) * wordsPerLine;
        for (int x = 0; x < area.width(); ++x) {
            if (chroma.at(area.x() + x, area.y() + y) >= kMinChroma)
                line[x >> 5] |= 0x80000000U >> (x & 31);
        }
    }
    const BoxaHandle boxes(pixConnCompBB(strong.get(), 8));
    const int count = boxes ? boxaGetCount(boxes.get()) : 0;
    for (int i = 0; i < count; ++i) {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        if (x > 0 && y > 0 && x + w < area.width() && y + h < area.height())
            areas.emplace_back(area.x() + x, area.y() + y, w, h);
    }
    return areas;
}

// Whitens the pixels of strong colour in `box` and those beside them (the soft edge of a pin or a
// face), and leaves the neutral ink of a letter it touches.
void clearColour(Plane& page, const Plane& chroma, const QRect& box)
{
    const QRect area = box.adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, page.width, page.height));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            bool coloured = false;
            for (int dy = -1; dy <= 1 && !coloured; ++dy) {
                for (int dx = -1; dx <= 1 && !coloured; ++dx) {
                    const int nx = std::clamp(x + dx, 0, page.width - 1);
                    const int ny = std::clamp(y + dy, 0, page.height - 1);
                    coloured = chroma.at(nx, ny) >= kMinChroma;
                }
            }
            if (coloured)
                page.data[page.index(x, y)] = 255;
        }
    }
}

bool holdsAnother(const std::vector<Mark>& marks, const Mark& outline)
{
    return std::any_of(marks.begin(), marks.end(), [&outline](const Mark& other) {
        // A battery's charge fills much of it; a speck inside a letter's box does not count.
        return &other != &outline && outline.box.contains(other.box, true) &&
               4 * other.box.width() >= outline.box.width() &&
               3 * other.box.height() >= outline.box.height();
    });
}

// Marks the icons among the connected marks of one line.
void findIcons(std::vector<Mark>& marks, int lineHeight)
{
    std::vector<int> heights;
    for (const Mark& mark : marks) {
        if (!mark.painted && mark.box.height() >= kMinLetterShare * lineHeight)
            heights.push_back(mark.box.height());
    }
    if (heights.empty())
        return;
    std::sort(heights.begin(), heights.end());
    const int typical = heights[heights.size() / 2];
    std::vector<double> colours;
    for (const Mark& mark : marks) {
        if (!mark.painted && mark.box.height() >= kMinLetterShare * lineHeight)
            colours.push_back(mark.colour);
    }
    std::nth_element(colours.begin(),
                     colours.begin() + static_cast<std::ptrdiff_t>(colours.size() / 2),
                     colours.end());
    const double letterColour = colours[colours.size() / 2];
    const int ascender = heights[static_cast<std::size_t>(kAscenderQuantile *
                                                          static_cast<double>(heights.size() - 1))];
    for (Mark& mark : marks) {
        const QRect& box = mark.box;
        int tallestOther = 0;
        for (const Mark& other : marks) {
            if (&other != &mark && !other.painted && !box.contains(other.box))
                tallestOther = std::max(tallestOther, other.box.height());
        }
        const bool tall = box.height() >= kMinIconRise * typical &&
                          box.height() >= kMinIconLead * tallestOther &&
                          box.width() <= kMaxPictogramAspect * box.height() &&
                          box.width() >= kMinIconAspect * box.height();
        const double area = static_cast<double>(box.width()) * box.height();
        const bool hollow = mark.ink <= kMaxOutlineFill * area &&
                            mark.centreInk <= kMaxOutlineCentreFill * area / 4;
        const bool outline = box.width() >= kMinOutlineAspect * box.height() &&
                             box.height() >= kMinOutlineRise * ascender &&
                             (hollow || holdsAnother(marks, mark));
        // A pin or an emoji in colour beside letters in none, a little taller than they.
        const bool coloured = mark.colour >= kMinIconColour && letterColour <= kMaxLetterColour &&
                              box.height() >= kMinColourIconRise * typical &&
                              box.width() <= kMaxPictogramAspect * box.height() &&
                              box.width() >= kMinIconAspect * box.height();
        mark.icon = mark.painted ? coloured : tall || outline;
    }
    // Signal bars: solid, side by side, each taller than the one before, on one bottom line.
    std::vector<std::size_t> order(marks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&marks](std::size_t a, std::size_t b) {
        return marks[a].box.left() < marks[b].box.left();
    });
    auto solid = [&marks](std::size_t i) {
        const QRect& box = marks[i].box;
        return !marks[i].painted && marks[i].ink >= kMinSolidFill * box.width() * box.height();
    };
    std::size_t start = 0;
    while (start < order.size()) {
        std::size_t end = start + 1;
        while (end < order.size() && solid(order[start]) && solid(order[end]) &&
               marks[order[end]].box.height() > marks[order[end - 1]].box.height() &&
               std::abs(marks[order[end]].box.bottom() - marks[order[end - 1]].box.bottom()) <= 2) {
            ++end;
        }
        if (end - start >= static_cast<std::size_t>(kMinStairs)) {
            for (std::size_t i = start; i < end; ++i)
                marks[order[i]].icon = true;
        }
        start = end;
    }
    // What an icon holds (a battery's charge, an emoji's eyes) goes with it.
    for (Mark& mark : marks) {
        for (const Mark& other : marks) {
            if (other.icon && &other != &mark && other.box.contains(mark.box, true))
                mark.icon = true;
        }
    }
}

// The connected marks of the page on a line, and the areas of colour on and beside it.
LineMarks marksOf(const Plane& page, const Plane& chroma, const QRect& line)
{
    LineMarks result;
    const PixHandle clip = inkOf(page, line);
    PIXA* pieces = nullptr;
    const BoxaHandle boxes(pixConnComp(clip.get(), &pieces, 8));
    result.pieces.reset(pieces);
    const int count = boxes ? boxaGetCount(boxes.get()) : 0;
    result.marks.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Mark& mark = result.marks[static_cast<std::size_t>(i)];
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        mark.box = QRect(line.x() + x, line.y() + y, w, h);
        const PixHandle piece(pixaGetPix(pieces, i, L_CLONE));
        pixCountPixels(piece.get(), &mark.ink, nullptr);
        BOX* middle = boxCreate(w / 4, h / 4, std::max(1, w / 2), std::max(1, h / 2));
        const PixHandle centre(pixClipRectangle(piece.get(), middle, nullptr));
        boxDestroy(&middle);
        if (centre)
            pixCountPixels(centre.get(), &mark.centreInk, nullptr);
        mark.colour = colourShare(chroma, mark.box);
    }
    // An emoji's face is filled, so that little of it is a stroke of the page, but all of it is
    // colour.
    const QRect around =
        line.adjusted(-line.height(), -line.height() / 2, line.height(), line.height() / 2)
            .intersected(QRect(0, 0, page.width, page.height));
    for (const QRect& area : colourAreas(chroma, around)) {
        Mark painted;
        painted.box = area;
        painted.ink = area.width() * area.height();
        painted.centreInk = painted.ink / 4;
        painted.colour = colourShare(chroma, area);
        painted.painted = true;
        result.marks.push_back(painted);
    }
    return result;
}

// Takes icons off the lines they touch: a battery against its percentage, a pin against a
// place's name, an emoji against a chat line's last word. Each line's connected marks are
// judged by shape against the line's own letters; a line left without ink is dropped, the
// others shrink to their remaining marks. Icons in colour go first: a pin drawn against a
// letter joins it into one mark of the page, which would otherwise go or stay whole.
void removeTouchingIcons(Plane& page, const Plane& chroma, std::vector<QRect>& lines)
{
    std::vector<QRect> kept;
    for (const QRect& line : lines) {
        LineMarks first = marksOf(page, chroma, line);
        findIcons(first.marks, line.height());
        bool cleared = false;
        for (const Mark& mark : first.marks) {
            if (mark.painted && mark.icon) {
                clearColour(page, chroma, mark.box);
                cleared = true;
            }
        }
        LineMarks second;
        if (cleared) {
            second = marksOf(page, chroma, line);
            findIcons(second.marks, line.height());
        }
        const LineMarks& judged = cleared ? second : first;
        QRect remaining;
        for (std::size_t i = 0; i < judged.marks.size(); ++i) {
            const Mark& mark = judged.marks[i];
            if (mark.painted)
                continue;
            if (!mark.icon) {
                remaining |= mark.box;
                continue;
            }
            const PixHandle piece(pixaGetPix(judged.pieces.get(), static_cast<int>(i), L_CLONE));
            for (int y = 0; y < mark.box.height(); ++y) {
                for (int x = 0; x < mark.box.width(); ++x) {
                    l_uint32 value = 0;
                    pixGetPixel(piece.get(), x, y, &value);
                    if (value != 0)
                        page.data[page.index(mark.box.x() + x, mark.box.y() + y)] = 255;
                }
            }
        }
        if (!remaining.isEmpty())
            kept.push_back(remaining);
    }
    lines = std::move(kept);
}

} // namespace

OcrPreprocessor::Page OcrPreprocessor::prepare(const QImage& picture)
{
    if (picture.isNull())
        return {};
    QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // A camera's photo: halved, its grain averages out, its text stays well above the size the
    // engine needs, and reading it costs a quarter.
    // A page or screen at an angle is warped upright first.
    std::optional<QRect> pageArea;
    if (static_cast<double>(rgb.width()) * rgb.height() > kMaxPagePixels) {
        rgb = rgb.scaled(rgb.width() / 2, rgb.height() / 2, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
        if (const std::optional<QPolygonF> corners = PagePerspective::findPage(rgb)) {
            PagePerspective::Rectified rectified = PagePerspective::rectify(rgb, *corners);
            rgb = std::move(rectified.image);
            pageArea = rectified.page;
        }
        rgb = liftDimLight(rgb);
    }
    Analysis analysis = analyse(rgb);

    float skew = 0.0F;
    float confidence = 0.0F;
    if (!pageArea &&
        pixFindSkewSweepAndSearch(analysis.strokes.get(), &skew, &confidence, 4, 2,
                                  kSkewSweepDegrees, 1.0F, 0.01F) == 0 &&
        confidence >= kMinSkewConfidence && std::abs(skew) >= kMinSkewDegrees &&
        std::abs(skew) <= kMaxSkewDegrees) {
        rgb = rotated(rgb, skew);
        analysis = analyse(rgb);
    }

    if (pageArea)
        clearEdges(analysis.strokes.get(), *pageArea);
    const std::vector<Region> regions =
        findRegions(analysis.strokes.get(), rgb.width(), rgb.height());
    Plane page(rgb.width(), rgb.height());
    std::fill(page.data.begin(), page.data.end(), std::uint8_t{255});
    for (const Region& region : regions)
        renderRegion(analysis, region, page);
    removeFrames(page);

    std::vector<QRect> lines;
    for (const Region& region : regions)
        splitIntoLines(page, region, lines);
    removePictograms(page, lines);
    removeTouchingIcons(page, chromaOf(rgb), lines);

    Page result;
    QImage grey(page.width, page.height, QImage::Format_Grayscale8);
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(page.data.data() + page.index(0, y), page.width, grey.scanLine(y));
    }

    const int textHeight = medianHeight(lines);
    double scale = 1.0;
    if (textHeight > 0 && textHeight < kMinTextHeight) {
        const double pixels = static_cast<double>(page.width) * static_cast<double>(page.height);
        scale = std::min(
            {kMaxScale, kTargetTextHeight / textHeight, std::sqrt(kMaxPagePixels / pixels)});
    }
    if (scale > 1.05) {
        grey = grey.scaled(static_cast<int>(std::lround(grey.width() * scale)),
                           static_cast<int>(std::lround(grey.height() * scale)),
                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (QRect& line : lines) {
            line = QRect(static_cast<int>(line.x() * scale), static_cast<int>(line.y() * scale),
                         static_cast<int>(std::ceil(line.width() * scale)),
                         static_cast<int>(std::ceil(line.height() * scale)));
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    result.image = std::move(grey);
    result.lines = std::move(lines);
    return result;
}

} // namespace vellumtide
