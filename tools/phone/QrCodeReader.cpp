#include "QrCodeReader.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <zbar.h>

#include <cstring>
#include <memory>

namespace vellumtide::phone {

// The C++ build of zbar.h declares its C interface inside this namespace.
using namespace zbar;

namespace {

struct ScannerDeleter
{
    void operator()(zbar_image_scanner_t* scanner) const { zbar_image_scanner_destroy(scanner); }
};

struct ImageDeleter
{
    void operator()(zbar_image_t* image) const { zbar_image_destroy(image); }
};

// zbar's name for 8-bit grey pixels, one byte per pixel, rows without padding.
constexpr unsigned long greyFourcc = zbar_fourcc('Y', '8', '0', '0');

ToolError unreadable(const QString& imagePath, const QString& why)
{
    return ToolError{
        ExitCode::badInput,
        QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(imagePath), why)};
}

} // namespace

Result<QList<QByteArray>, ToolError> QrCodeReader::read(const QString& imagePath)
{
    QImageReader reader(imagePath);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return Unexpected{unreadable(imagePath, reader.errorString())};
    // Transparent pixels count as the white page they are shown on.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = std::move(flat);
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);

    // zbar wants the rows packed; QImage pads each to four bytes.
    const auto width = static_cast<std::size_t>(grey.width());
    const auto height = static_cast<std::size_t>(grey.height());
    QByteArray pixels(static_cast<qsizetype>(width * height), Qt::Uninitialized);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + y * width, grey.constScanLine(static_cast<int>(y)), width);

    const std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar_image_scanner_create());
    const std::unique_ptr<zbar_image_t, ImageDeleter> frame(zbar_image_create());
    if (!scanner || !frame)
        return Unexpected{unreadable(imagePath, QStringLiteral("zbar could not start"))};
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The pairing is bytes (UTF-8 JSON); zbar must not guess a character set for them.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_set_format(frame.get(), greyFourcc);
    zbar_image_set_size(frame.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar_image_set_data(frame.get(), pixels.constData(), static_cast<unsigned long>(pixels.size()),
                        nullptr);

    QList<QByteArray> codes;
    if (zbar_scan_image(scanner.get(), frame.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame.get()); symbol;
             symbol = zbar_symbol_next(symbol)) {
            if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE)
                continue;
            codes.append(QByteArray(zbar_symbol_get_data(symbol),
                                    static_cast<qsizetype>(zbar_symbol_get_data_length(symbol))));
        }
    }
    if (codes.isEmpty())
        return Unexpected{ToolError{
            ExitCode::badInput,
            QStringLiteral("no QR code found in %1").arg(QDir::toNativeSeparators(imagePath))}};
    return codes;
}

} // namespace vellumtide::phone
