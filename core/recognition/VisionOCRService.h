#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"

#include <QFuture>
#include <QString>

namespace vellumtide {

namespace errordomain {
// Failures of text recognition itself, with VisionOCRService::ErrorCode as the code.
inline const QString textRecognition = QStringLiteral("TextRecognition");
} // namespace errordomain

// Text recognition in image files with Tesseract, on the global thread pool.
class VELLUMTIDECORE_EXPORT VisionOCRService final
{
public:
    enum ErrorCode
    {
        notAnImage = 1,        // the file's content is no image that can be decoded
        engineUnavailable = 2, // Tesseract or its English data is missing
        recognitionFailed = 3,
    };

    VisionOCRService() = delete;

    // The recognised lines in reading order, one best reading each, joined by "\n"; the
    // empty text when there is none. The picture is first prepared region by region
    // (OcrPreprocessor). Reading order is top to bottom; pieces side by side on one row (a
    // label and its value) form one line, read left to right. Lines without a letter or digit
    // (pictograms) are left out, as are symbols that open a line. English is always read, the
    // locale's language too when its Tesseract data is installed. A missing or unreadable file
    // fails with the file system's error (domain errordomain::file, errno as the code); a file that
    // does not decode as an image fails in errordomain::textRecognition.
    //
    // May be called from any thread and returns at once; the work runs on
    // WorkerPools::computing(). The future always carries exactly one result. Calls may
    // overlap; they share nothing but an engine per pool thread.
    static QFuture<Result<QString, Error>> recognizeText(const QString& imagePath);
};

} // namespace vellumtide
