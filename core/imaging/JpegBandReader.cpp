#include "imaging/JpegBandReader.h"

#include "imaging/LargeImage.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vellumtide {

namespace {

// Rows decoded between two calls of the caller's check: a few milliseconds of work.
constexpr int kRowsPerBand = 64;

// libjpeg reports a fatal error by calling error_exit, which must not return; it jumps back
// into read(). Nothing with a destructor lives between the setjmp and the jump.
struct ErrorManager
{
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
};

[[noreturn]] void jumpOut(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void ignoreMessage(j_common_ptr /*info*/) {}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything read() changes after its setjmp lives here, on the heap: a local variable
// changed between setjmp and the jump back would have no reliable value afterwards.
struct Decoding
{
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    QImage image;
    std::array<JSAMPROW, kRowsPerBand> rows{};
    bool created = false;
    ~Decoding()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

enum class Bands
{
    decoded,
    moved, // to be carried on elsewhere
    givenUp,
    failed,
};

// Decodes the rows left a band at a time, on the calling thread. With `mayMove`, stops
// before a band when the hooks want the rest decoded elsewhere.
Bands decodeBands(Decoding& decoding, uchar* pixels, qsizetype stride,
                  const JpegBandReader::Hooks& hooks, bool mayMove)
{
    jpeg_decompress_struct& info = decoding.info;
    // A jump back lands here, on whichever thread decodes the bands.
    if (setjmp(decoding.errors.jump) != 0)
        return Bands::failed;
    while (info.output_scanline < info.output_height) {
        if (mayMove && hooks.moveElsewhere && hooks.elsewhere && hooks.moveElsewhere())
            return Bands::moved;
        if (hooks.beforeEachBand && !hooks.beforeEachBand())
            return Bands::givenUp;
        const JDIMENSION bandEnd =
            std::min<JDIMENSION>(info.output_scanline + kRowsPerBand, info.output_height);
        while (info.output_scanline < bandEnd) {
            JDIMENSION count = 0;
            for (JDIMENSION y = info.output_scanline; y < bandEnd; ++y)
                decoding.rows[count++] = pixels + qsizetype(y) * stride;
            if (jpeg_read_scanlines(&info, decoding.rows.data(), count) == 0)
                return Bands::failed; // the data ended early
        }
        if (hooks.rowsDecoded)
            hooks.rowsDecoded(static_cast<int>(info.output_scanline));
    }
    return Bands::decoded;
}

} // namespace

JpegBandReader::Result JpegBandReader::read(const QString& path, qint64 maxBytes,
                                            const Hooks& hooks)
{
    const std::unique_ptr<std::FILE, FileCloser> file(
        std::fopen(QFile::encodeName(path).constData(), "rbe"));
    if (!file)
        return {};

    auto decoding = std::make_unique<Decoding>();
    jpeg_decompress_struct& info = decoding->info;
    info.err = jpeg_std_error(&decoding->errors.base);
    decoding->errors.base.error_exit = jumpOut;
    decoding->errors.base.output_message = ignoreMessage;
    if (setjmp(decoding->errors.jump) != 0)
        return {};

    jpeg_create_decompress(&info);
    decoding->created = true;
    jpeg_stdio_src(&info, file.get());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return {};

    QImage::Format format = QImage::Format_Invalid;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        // 0xffRRGGBB words in memory order on a little-endian machine; XRGB on a big one.
        info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        format = QImage::Format_RGB32;
        break;
    default:
        return {Outcome::unsupported, {}};
    }
    const qint64 bytesPerPixel = format == QImage::Format_RGB32 ? 4 : 1;
    if (qint64(info.image_width) * info.image_height * bytesPerPixel > maxBytes)
        return {};

    QImage& image = decoding->image;
    image = largeImage(
        QSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height)), format);
    if (image.isNull())
        return {};
    // Rows are written through the pixels' address, taken before the image may be shared:
    // writing through a shared QImage would copy it first.
    uchar* const pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    if (hooks.started)
        hooks.started(image);
    jpeg_start_decompress(&info);
    Bands outcome = decodeBands(*decoding, pixels, stride, hooks, true);
    if (outcome == Bands::moved)
        hooks.elsewhere([&] { outcome = decodeBands(*decoding, pixels, stride, hooks, false); });
    if (outcome == Bands::givenUp)
        jpeg_abort_decompress(&info);
    if (outcome != Bands::decoded)
        return {};
    // Armed again on this thread: the bands may have run on another.
    if (setjmp(decoding->errors.jump) != 0)
        return {};
    jpeg_finish_decompress(&info);
    return {Outcome::decoded, std::move(image)};
}

} // namespace vellumtide
