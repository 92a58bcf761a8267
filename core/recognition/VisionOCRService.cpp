#include "recognition/VisionOCRService.h"

#include "model/LogCategories.h"
#include "model/WorkerPools.h"
#include "recognition/TextReaderModule.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include <dlfcn.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace vellumtide {

namespace {

// Recognition is started by a click, so it goes ahead of other queued pool work.
constexpr int kUserInitiatedPriority = 1;

using Recognition = Result<QString, Error>;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

Error fileError(int errorNumber)
{
    return Error{errordomain::file, errorNumber, qt_error_string(errorNumber)};
}

Error recognitionError(VisionOCRService::ErrorCode code, QString description)
{
    return Error{errordomain::textRecognition, code, std::move(description)};
}

// The decoded image in colour on white, turned upright by its EXIF orientation.
Result<QImage, Error> loadImage(const QString& path)
{
    const FileHandle handle(std::fopen(QFile::encodeName(path).constData(), "rbe"));
    if (!handle)
        return Unexpected{fileError(errno)};
    struct stat status = {};
    if (::fstat(::fileno(handle.get()), &status) != 0)
        return Unexpected{fileError(errno)};
    if (S_ISDIR(status.st_mode))
        return Unexpected{fileError(EISDIR)};

    QFile file;
    if (!file.open(handle.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Unexpected{fileError(EIO)};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            return Unexpected{fileError(EIO)};
        return Unexpected{recognitionError(VisionOCRService::notAnImage, reader.errorString())};
    }

    if (image.hasAlphaChannel()) {
        // Transparent pixels are black underneath; show them on white, as viewers do.
        QImage flattened(image.size(), QImage::Format_RGB32);
        flattened.fill(Qt::white);
        QPainter painter(&flattened);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flattened);
    }
    return std::move(image).convertToFormat(QImage::Format_RGB32);
}

// The text reader, loaded once from beside this library; null when it cannot be.
textreader::ReadFunction textReader()
{
    static const textreader::ReadFunction reader = []() -> textreader::ReadFunction {
        Dl_info self = {};
        if (::dladdr(reinterpret_cast<const void*>(&textReader), &self) == 0 ||
            self.dli_fname == nullptr) {
            qCWarning(lcOcr, "cannot tell where the library lies to load the text reader");
            return nullptr;
        }
        const QString path = QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath() + u'/' +
                             QLatin1StringView(textreader::moduleRelativePath);
        // Never closed: each pool thread's engine lives in the module until the thread ends.
        void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            qCWarning(lcOcr, "cannot load the text reader: %s", ::dlerror());
            return nullptr;
        }
        void* entry = ::dlsym(module, textreader::readFunctionName);
        if (entry == nullptr) {
            qCWarning(lcOcr, "the text reader has no entry point: %s", ::dlerror());
            return nullptr;
        }
        return std::bit_cast<textreader::ReadFunction>(entry);
    }();
    return reader;
}

Recognition recognize(const QString& path)
{
    const auto image = loadImage(path);
    if (!image)
        return Unexpected{image.error()};
    const textreader::ReadFunction read = textReader();
    QString text;
    switch (read == nullptr ? textreader::Status::engineUnavailable : read(*image, text)) {
    case textreader::Status::read:
        return text;
    case textreader::Status::engineUnavailable:
        return Unexpected{recognitionError(VisionOCRService::engineUnavailable,
                                           QStringLiteral("Text recognition is not available"))};
    case textreader::Status::failed:
        break;
    }
    return Unexpected{recognitionError(VisionOCRService::recognitionFailed,
                                       QStringLiteral("Text recognition failed"))};
}

} // namespace

QFuture<Recognition> VisionOCRService::recognizeText(const QString& imagePath)
{
    // QThreadPool takes a copyable callable; the move-only promise is shared with it.
    auto promise = std::make_shared<QPromise<Recognition>>();
    QFuture<Recognition> future = promise->future();
    promise->start();
    WorkerPools::computing()->start(
        [promise, imagePath] {
            promise->addResult(recognize(imagePath));
            promise->finish();
        },
        kUserInitiatedPriority);
    return future;
}

} // namespace vellumtide
