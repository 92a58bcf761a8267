/*
 * Turns a message into a square grid of dark and light modules with the QR encoder and renders
 * that grid as a greyscale bitmap. encode copies bit 0 of each module byte into a row-major bool
 * vector and keeps it with its side length. isDark indexes that vector, and toImage paints it
 * scaled up inside a white margin.
 */
#include "views/QRCodeImage.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace vellumtide {

namespace {

// Lets unique_ptr hand a symbol the encoder made back to QRcode_free on every return out of
// encode.
struct QRcodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QRCodeImage::QRCodeImage(int modules, std::vector<bool> dark)
    : m_modules(modules)
    , m_dark(std::move(dark))
{}

std::optional<QRCodeImage> QRCodeImage::encode(const QByteArray& message)
{
    // An empty message yields no symbol and never reaches the encoder.
    if (message.isEmpty()) {
        return std::nullopt;
    }
    // Version 0 lets the encoder choose the smallest version that fits.
    const std::unique_ptr<QRcode, QRcodeDeleter> code(QRcode_encodeData(
        int(message.size()), reinterpret_cast<const unsigned char*>(message.constData()), 0,
        QR_ECLEVEL_M));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const int width = code->width;
    // width × width entries in row order, so a 25-module symbol gives 625, one per byte of the
    // encoder's data.
    std::vector<bool> dark(std::size_t(width) * std::size_t(width));
    for (std::size_t i = 0; i < dark.size(); ++i) {
        // Bit 0 of each module byte says whether it is dark.
        dark[i] = (code->data[i] & 1) != 0;
    }
    return QRCodeImage(width, std::move(dark));
}

bool QRCodeImage::isDark(int x, int y) const
{
    // Row-major: module (x, y) of a 25-wide symbol is entry y·25 + x. Nothing checks the range, so
    // x and y must lie in 0..modules-1.
    return m_dark[std::size_t(y) * std::size_t(m_modules) + std::size_t(x)];
}

QImage QRCodeImage::toImage(int pixelsPerModule, int marginModules) const
{
    // Example: 25 modules, 8 pixels each and a margin of 2 give (25 + 4) × 8 = 232 pixels a side.
    const int side = (m_modules + 2 * marginModules) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    // One pass per row of modules: build its first pixel row, then copy it down.
    const auto rowBytes = std::size_t(side);
    for (int y = 0; y < m_modules; ++y) {
        const int top = (y + marginModules) * pixelsPerModule;
        uchar* first = image.scanLine(top);
        for (int x = 0; x < m_modules; ++x) {
            if (isDark(x, y)) {
                const int left = (x + marginModules) * pixelsPerModule;
                // Grayscale8 stores one byte per pixel, so a module's pixelsPerModule bytes on the
                // row's first scan line are set to 0, which is black.
                std::memset(first + left, 0, std::size_t(pixelsPerModule));
            }
        }
        for (int line = 1; line < pixelsPerModule; ++line) {
            // Every scan line of a module row is the same, so the finished first line is copied
            // down. Margin rows stay white from the fill.
            std::memcpy(image.scanLine(top + line), first, rowBytes);
        }
    }
    return image;
}

} // namespace vellumtide
