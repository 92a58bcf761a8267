#pragma once

// Photo-sized JPEG files for the benchmarks: a picture of random pixels, which is as
// incompressible as a photo's entropy-coded data, encoded at a camera's quality and padded
// with comment segments before its end marker to exactly the size asked for. Every byte
// up to the padding is image data, and the whole file decodes.

#include "model/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vellumtide::bench {

class NoiseJpeg final
{
public:
    NoiseJpeg() = delete;

    // A JPEG of exactly `size` bytes, the same for the same `seed`. Fails for sizes below a
    // few kilobytes, which no picture of noise fits.
    static Result<QByteArray, QString> make(qint64 size, std::uint64_t seed);
};

} // namespace vellumtide::bench
