#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"

#include <QFuture>
#include <QString>

namespace vellumtide {

// Text recognition in image files with Tesseract, on the global thread pool.
class VELLUMTIDECORE_EXPORT VisionOCRService final
{
public:
    VisionOCRService() = delete;

    // The recognised lines in reading order joined by "\n"; the empty text when there is
    // none. A missing or unreadable file fails.
    static QFuture<Result<QString, Error>> recognizeText(const QString& imagePath);
};

} // namespace vellumtide
