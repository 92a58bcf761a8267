#include "imaging/LargeImage.h"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <new>

namespace vellumtide {

namespace {

constexpr qsizetype kHugePageBytes = qsizetype(2) * 1024 * 1024;

struct Mapping
{
    void* start;
    std::size_t length;
};

// The mapping's record lives in the mapping itself, behind the pixels.
void unmap(void* info)
{
    const Mapping mapping = *static_cast<const Mapping*>(info);
    ::munmap(mapping.start, mapping.length);
}

} // namespace

QImage largeImage(QSize size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || depth <= 0 || depth % 8 != 0)
        return QImage(size, format);
    // Rows 32-bit aligned, as QImage wants them.
    const qint64 bytesPerLine = (qint64(size.width()) * (depth / 8) + 3) / 4 * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytes < kHugePageBytes || bytesPerLine > std::numeric_limits<int>::max())
        return QImage(size, format);
    // Whole huge pages for the pixels and the mapping's record behind them (a huge page is
    // only used where all of it lies in the mapping), and one more to find a boundary in.
    const qint64 used = bytes + qint64(sizeof(Mapping) + alignof(Mapping));
    const qint64 rounded = (used + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const auto length = static_cast<std::size_t>(rounded + kHugePageBytes);
    void* const start =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return {};
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const auto aligned = (address + static_cast<std::uintptr_t>(kHugePageBytes) - 1) &
                         ~static_cast<std::uintptr_t>(kHugePageBytes - 1);
    auto* const pixels = reinterpret_cast<uchar*>(aligned);
    // Advice only: without huge pages the memory works the same, in small pages.
    ::madvise(pixels, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
    const auto recordAddress =
        (aligned + static_cast<std::uintptr_t>(bytes) + alignof(Mapping) - 1) &
        ~static_cast<std::uintptr_t>(alignof(Mapping) - 1);
    auto* const mapping = new (reinterpret_cast<void*>(recordAddress)) Mapping{start, length};
    QImage image(pixels, size.width(), size.height(), bytesPerLine, format, unmap, mapping);
    if (image.isNull())
        unmap(mapping);
    return image;
}

} // namespace vellumtide
