#pragma once

#include "ToolError.h"
#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vellumtide::phone {

// Finds QR codes in a picture (a screenshot of a window showing one, a photo of a screen)
// with the zbar library.
class QrCodeReader final
{
public:
    QrCodeReader() = delete;

    // The raw bytes of every QR code in the image file, in zbar's order. Fails with
    // ExitCode::badInput when the file is not an image or holds no QR code.
    static Result<QList<QByteArray>, ToolError> read(const QString& imagePath);
};

} // namespace vellumtide::phone
