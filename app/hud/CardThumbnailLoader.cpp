/*
 * decodeFilling decodes an image scaled to cover the requested pixel size, centred and clipped to
 * exactly that size, on the calling thread; load runs the same work on the global thread pool and
 * hands back a future that receives its one result.
 */
#include "hud/CardThumbnailLoader.h"

#include <QImageReader>
#include <QPromise>
#include <QRect>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace vellumtide {

QImage CardThumbnailLoader::decodeFilling(const QString& path, QSize pixelSize)
{
    // An empty requested size gives a null image without opening the file.
    if (pixelSize.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        return {};
    }
    // The scaled size and the clip refer to the pixels as stored, before the EXIF turn.
    QSize target = pixelSize;
    // With a 90-degree turn, a 117×156 request becomes 156×117 in stored pixels.
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
        target.transpose();
    }
    // The larger ratio makes the image cover both sides: stored 4000×3000 into 156×156 gives
    // 0.052, scaled 208×156, clipped from x 26.
    const double scale = std::max(double(target.width()) / stored.width(),
                                  double(target.height()) / stored.height());
    // Rounding up, and never below the target, keeps the clip rectangle inside the scaled image.
    const QSize scaled(std::max(target.width(), int(std::ceil(stored.width() * scale))),
                       std::max(target.height(), int(std::ceil(stored.height() * scale))));
    reader.setScaledSize(scaled);
    reader.setScaledClipRect(QRect(
        QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2),
        target));
    return reader.read();
}

QFuture<QImage> CardThumbnailLoader::load(const QString& path, QSize pixelSize)
{
    // QThreadPool takes a copyable callable; the promise itself is move-only.
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    // Started before the pool task exists, so the future reports running from the moment it is
    // returned.
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, pixelSize] {
        promise->addResult(decodeFilling(path, pixelSize));
        promise->finish();
    });
    return future;
}

} // namespace vellumtide
