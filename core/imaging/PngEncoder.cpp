#include "imaging/PngEncoder.h"

#include <QImage>
#include <QScopeGuard>
#include <QThreadPool>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vellumtide {

namespace {

// Filtered bytes per strip: large enough that restarting the compressor's dictionary at
// each strip costs nothing measurable, small enough that two threads share a photo evenly.
constexpr qsizetype kStripInputBytes = qsizetype(2) * 1024 * 1024;
// Rows handed to zlib at once; fewer calls into deflate than row by row.
constexpr qsizetype kBatchInputBytes = qsizetype(256) * 1024;

constexpr unsigned char kFilterNone = 0;
constexpr unsigned char kFilterUp = 2;

enum class Packing
{
    rgbFromRgb32,   // 0xffRRGGBB words to R G B bytes
    rgbaFromArgb32, // 0xAARRGGBB words (not premultiplied) to R G B A bytes
    asStored,       // RGB888 or RGBA8888: the row's bytes as they are
};

void putBigEndian32(unsigned char* out, quint32 value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void appendChunk(QByteArray& png, const char (&type)[5], std::span<const unsigned char> data)
{
    std::array<unsigned char, 8> header{};
    putBigEndian32(header.data(), static_cast<quint32>(data.size()));
    std::memcpy(header.data() + 4, type, 4);
    uLong crc = crc32(0L, header.data() + 4, 4);
    if (!data.empty()) // crc32 with no bytes would restart at its initial value
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::array<unsigned char, 4> trailer{};
    putBigEndian32(trailer.data(), static_cast<quint32>(crc));
    png.append(reinterpret_cast<const char*>(header.data()), header.size());
    png.append(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    png.append(reinterpret_cast<const char*>(trailer.data()), trailer.size());
}

struct Strip
{
    QByteArray chunk; // a whole IDAT chunk: length, type, deflated rows, CRC
    uLong adler = 1;  // Adler-32 of the strip's filtered bytes
    qsizetype filteredBytes = 0;
    bool ok = false;
};

// 0xAARRGGBB words to R G B (A) bytes.
template <bool withAlpha> void packWords(const QRgb* pixels, int width, unsigned char* out)
{
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = pixels[x];
        out[0] = static_cast<unsigned char>(qRed(pixel));
        out[1] = static_cast<unsigned char>(qGreen(pixel));
        out[2] = static_cast<unsigned char>(qBlue(pixel));
        if constexpr (withAlpha)
            out[3] = static_cast<unsigned char>(qAlpha(pixel));
        out += withAlpha ? 4 : 3;
    }
}

} // namespace

class PngEncoder::Strips final
{
public:
    Strips(QImage source, Packing packing, int channels, int rowsPerStrip, Writer write,
           Hooks hooks)
        : m_source(std::move(source))
        , m_packing(packing)
        , m_channels(channels)
        , m_rowBytes(qsizetype(m_source.width()) * channels)
        , m_rowsPerStrip(rowsPerStrip)
        , m_stripCount((m_source.height() + rowsPerStrip - 1) / rowsPerStrip)
        , m_strips(static_cast<std::size_t>(m_stripCount))
        , m_holders(static_cast<std::size_t>(m_stripCount), Holder::none)
        , m_write(std::move(write))
        , m_hooks(std::move(hooks))
    {}

    int stripCount() const { return m_stripCount; }

    // Takes strips until none is left, or until an urgent thread works when this one is
    // not. Any number of threads may run this at once.
    void work(bool urgent = false)
    {
        if (urgent)
            ++m_urgentWorkers;
        // An urgent thread leaves only when every strip is taken.
        const auto leave = qScopeGuard([this, urgent] {
            if (urgent)
                --m_urgentWorkers;
        });
        while (urgent || m_urgentWorkers.load() == 0) {
            // A strip that a thread of lower priority still holds is encoded again, first: that
            // thread may not get a core while urgent work runs, and the strips are written in
            // order, so everything after it would wait for it.
            int index = urgent ? takeOver() : -1;
            if (index < 0) {
                index = m_next.fetch_add(1);
                if (index >= m_stripCount)
                    return;
                const std::lock_guard lock(m_mutex);
                if (m_holders[static_cast<std::size_t>(index)] == Holder::none)
                    m_holders[static_cast<std::size_t>(index)] =
                        urgent ? Holder::urgent : Holder::background;
            }
            Strip strip;
            if (!m_givenUp.load() && !mayEncode(index))
                m_givenUp.store(true);
            // A strip given up stays not ok, so nothing more is written after it.
            if (!m_givenUp.load())
                strip = encodeStrip(index);
            finishStrip(index, std::move(strip));
        }
    }

    void giveUp() { m_givenUp.store(true); }

    // Every strip has been taken by a running thread once work() returned on this one, so
    // this waits only for strips already in progress. True when the whole PNG was written.
    bool waitUntilFinished()
    {
        std::unique_lock lock(m_mutex);
        m_allFinished.wait(lock, [this] { return m_finished == m_stripCount; });
        return m_written == m_stripCount && !m_failed;
    }

    void writeHeader()
    {
        constexpr std::array<unsigned char, 8> kSignature{0x89, 'P',  'N',  'G',
                                                          '\r', '\n', 0x1a, '\n'};
        std::array<unsigned char, 13> header{};
        putBigEndian32(header.data(), static_cast<quint32>(m_source.width()));
        putBigEndian32(header.data() + 4, static_cast<quint32>(m_source.height()));
        header[8] = 8;                       // bits per channel
        header[9] = m_channels == 4 ? 6 : 2; // colour type: RGBA or RGB
        // compression, filter method and interlacing stay 0: deflate, adaptive set, none
        // zlib header for a deflate stream with a 32 KiB window made at the fastest level.
        constexpr std::array<unsigned char, 2> kZlibHeader{0x78, 0x01};
        QByteArray bytes;
        bytes.append(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());
        appendChunk(bytes, "IHDR", header);
        appendChunk(bytes, "IDAT", kZlibHeader);
        const std::lock_guard lock(m_mutex);
        m_write(bytes);
    }

private:
    bool mayEncode(int index) const
    {
        if (m_hooks.beforeEachStrip && !m_hooks.beforeEachStrip())
            return false;
        // The Up filter of a strip's first row reads the row above it.
        const int lastRow = std::min((index + 1) * m_rowsPerStrip, m_source.height());
        return !m_hooks.rowsReady || m_hooks.rowsReady(lastRow);
    }

    // A strip that a background thread holds and has not finished, now held urgently too;
    // -1 when there is none.
    int takeOver()
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_holders.size(); ++i) {
            if (m_holders[i] == Holder::background) {
                m_holders[i] = Holder::urgent;
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Writes every strip that is done and next in order; the end of the image after the last.
    // The first encoding of a strip to finish counts; a second one is dropped.
    void finishStrip(int index, Strip strip)
    {
        const std::lock_guard lock(m_mutex);
        Holder& holder = m_holders[static_cast<std::size_t>(index)];
        if (holder == Holder::finished)
            return;
        holder = Holder::finished;
        if (!strip.ok)
            m_failed = true;
        m_strips[static_cast<std::size_t>(index)] = std::move(strip);
        while (!m_failed && m_written < m_stripCount &&
               m_strips[static_cast<std::size_t>(m_written)].ok) {
            Strip& next = m_strips[static_cast<std::size_t>(m_written)];
            m_write(next.chunk);
            m_adler =
                adler32_combine(m_adler, next.adler, static_cast<z_off_t>(next.filteredBytes));
            next.chunk = QByteArray(); // written: its memory is not needed any more
            ++m_written;
            if (m_written == m_stripCount) {
                writeTrailer();
                if (m_hooks.written)
                    m_hooks.written();
            }
        }
        ++m_finished;
        if (m_finished == m_stripCount)
            m_allFinished.notify_all();
    }

    void writeTrailer()
    {
        std::array<unsigned char, 4> adlerBytes{};
        putBigEndian32(adlerBytes.data(), static_cast<quint32>(m_adler));
        QByteArray bytes;
        appendChunk(bytes, "IDAT", adlerBytes);
        appendChunk(bytes, "IEND", {});
        m_write(bytes);
    }

    void packRow(int y, unsigned char* out) const
    {
        const uchar* line = m_source.constScanLine(y);
        const int width = m_source.width();
        switch (m_packing) {
        case Packing::rgbFromRgb32:
            packWords<false>(reinterpret_cast<const QRgb*>(line), width, out);
            break;
        case Packing::rgbaFromArgb32:
            packWords<true>(reinterpret_cast<const QRgb*>(line), width, out);
            break;
        case Packing::asStored:
            std::memcpy(out, line, static_cast<std::size_t>(m_rowBytes));
            break;
        }
    }

    Strip encodeStrip(int index) const
    {
        const int firstRow = index * m_rowsPerStrip;
        const int endRow = std::min(firstRow + m_rowsPerStrip, m_source.height());
        const bool last = endRow == m_source.height();
        const qsizetype filteredRowBytes = m_rowBytes + 1;
        const qsizetype rowsPerBatch = std::max<qsizetype>(1, kBatchInputBytes / filteredRowBytes);

        Strip strip;
        z_stream stream{};
        // Raw deflate: one zlib header and one Adler-32 wrap the strips of the whole image.
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return strip;
        const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&stream, &deflateEnd);

        const qsizetype stripInput = filteredRowBytes * (endRow - firstRow);
        constexpr qsizetype kChunkHeader = 8;
        constexpr qsizetype kChunkTrailer = 4;
        // Full flushes add a few bytes beyond deflateBound's single-call figure.
        const qsizetype bound =
            static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(stripInput))) + 64;
        strip.chunk = QByteArray(kChunkHeader + bound + kChunkTrailer, Qt::Uninitialized);
        auto* const chunkStart = reinterpret_cast<unsigned char*>(strip.chunk.data());
        stream.next_out = chunkStart + kChunkHeader;
        stream.avail_out = static_cast<uInt>(bound);

        std::vector<unsigned char> previous(static_cast<std::size_t>(m_rowBytes));
        std::vector<unsigned char> current(static_cast<std::size_t>(m_rowBytes));
        std::vector<unsigned char> batch(static_cast<std::size_t>(filteredRowBytes * rowsPerBatch));
        if (firstRow > 0)
            packRow(firstRow - 1, previous.data());

        for (int y = firstRow; y < endRow;) {
            const int batchEnd = static_cast<int>(std::min<qsizetype>(endRow, y + rowsPerBatch));
            unsigned char* out = batch.data();
            for (; y < batchEnd; ++y) {
                packRow(y, current.data());
                if (y == 0) {
                    *out++ = kFilterNone;
                    std::memcpy(out, current.data(), current.size());
                } else {
                    *out++ = kFilterUp;
                    for (std::size_t i = 0; i < current.size(); ++i)
                        out[i] = static_cast<unsigned char>(current[i] - previous[i]);
                }
                out += m_rowBytes;
                std::swap(previous, current);
            }
            const auto batchBytes = static_cast<uInt>(out - batch.data());
            strip.adler = adler32(strip.adler, batch.data(), batchBytes);
            stream.next_in = batch.data();
            stream.avail_in = batchBytes;
            const int flush = y < endRow ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
            const int status = deflate(&stream, flush);
            const bool done = flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK;
            if (!done || stream.avail_in != 0)
                return {}; // the bound was wrong or zlib failed: never emit a truncated image
        }
        strip.filteredBytes = stripInput;

        const auto deflated = static_cast<qsizetype>(stream.total_out);
        putBigEndian32(chunkStart, static_cast<quint32>(deflated));
        std::memcpy(chunkStart + 4, "IDAT", 4);
        const uLong crc = crc32(0L, chunkStart + 4, static_cast<uInt>(4 + deflated));
        putBigEndian32(chunkStart + kChunkHeader + deflated, static_cast<quint32>(crc));
        strip.chunk.truncate(kChunkHeader + deflated + kChunkTrailer);
        strip.ok = true;
        return strip;
    }

    const QImage m_source;
    const Packing m_packing;
    const int m_channels;
    const qsizetype m_rowBytes;
    const int m_rowsPerStrip;
    const int m_stripCount;
    std::vector<Strip> m_strips;
    enum class Holder
    {
        none,
        background,
        urgent, // an urgent thread encodes it, perhaps a background one as well
        finished,
    };
    std::vector<Holder> m_holders; // guarded by m_mutex
    const Writer m_write;
    const Hooks m_hooks;
    std::atomic<bool> m_givenUp{false};
    std::atomic<int> m_next{0};
    std::atomic<int> m_urgentWorkers{0};
    std::mutex m_mutex;
    std::condition_variable m_allFinished;
    int m_finished = 0;
    int m_written = 0; // strips written out, in order
    bool m_failed = false;
    uLong m_adler = 1; // Adler-32 of the filtered bytes written so far
};

PngEncoder::PngEncoder(const QImage& image, Writer write, Hooks hooks)
{
    if (image.isNull())
        return;
    QImage source;
    Packing packing = Packing::asStored;
    int channels = 3;
    if (image.format() == QImage::Format_RGB32) {
        source = image;
        packing = Packing::rgbFromRgb32;
    } else if (image.format() == QImage::Format_ARGB32) {
        source = image;
        packing = Packing::rgbaFromArgb32;
        channels = 4;
    } else if (image.hasAlphaChannel()) {
        source = image.convertToFormat(QImage::Format_RGBA8888);
        channels = 4;
    } else {
        source = image.convertToFormat(QImage::Format_RGB888);
    }
    if (source.isNull())
        return;

    const qsizetype filteredRowBytes = qsizetype(source.width()) * channels + 1;
    const int rowsPerStrip = static_cast<int>(
        std::clamp<qsizetype>(kStripInputBytes / filteredRowBytes, 1, source.height()));
    m_strips = std::make_shared<Strips>(std::move(source), packing, channels, rowsPerStrip,
                                        std::move(write), std::move(hooks));
    m_strips->writeHeader();
}

PngEncoder::~PngEncoder()
{
    if (!m_strips)
        return;
    m_strips->giveUp();
    finish();
}

void PngEncoder::startHelpers(QThreadPool* helpers, bool urgent)
{
    if (!m_strips || helpers == nullptr)
        return;
    // The calling thread takes part too, in finish(), unless urgent helpers run.
    const int wanted =
        std::min(m_strips->stripCount(), helpers->maxThreadCount()) - (urgent ? 0 : 1);
    for (int i = 0; i < wanted; ++i) {
        // A helper that starts after every strip is taken returns at once.
        if (!helpers->tryStart(helper(urgent)))
            break;
    }
}

std::function<void()> PngEncoder::helper(bool urgent) const
{
    if (!m_strips)
        return [] {};
    return [strips = m_strips, urgent] { strips->work(urgent); };
}

bool PngEncoder::finish()
{
    if (!m_strips)
        return false;
    m_strips->work();
    return m_strips->waitUntilFinished();
}

QByteArray PngEncoder::encode(const QImage& image, QThreadPool* helpers,
                              const std::function<bool()>& beforeEachStrip)
{
    QByteArray png;
    PngEncoder encoder(image, [&png](QByteArrayView bytes) { png.append(bytes); },
                       {.beforeEachStrip = beforeEachStrip, .rowsReady = {}});
    encoder.startHelpers(helpers);
    if (!encoder.finish())
        return {};
    return png;
}

} // namespace vellumtide
