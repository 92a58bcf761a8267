#include "views/ThumbnailLoader.h"

#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace vellumtide {

ThumbnailLoader::ThumbnailLoader(QObject* parent)
    : QObject(parent)
{
    // One core stays free for the GUI thread, which paints while the thumbnails decode.
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    m_pool.setObjectName(QStringLiteral("thumbnails"));
}

ThumbnailLoader::~ThumbnailLoader() = default;

void ThumbnailLoader::load(const QString& path, QSize pixelSize, QObject* receiver, Callback done)
{
    ++m_pending;
    m_pool.start([this, path, pixelSize, guard = QPointer<QObject>(receiver),
                  done = std::move(done)]() mutable {
        QImage image = decodeFilling(path, pixelSize);
        QMetaObject::invokeMethod(
            this,
            [this, guard = std::move(guard), done = std::move(done), image = std::move(image)] {
                deliver(guard, done, image);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailLoader::deliver(const QPointer<QObject>& receiver, const Callback& done,
                              const QImage& image)
{
    --m_pending;
    if (receiver && done) {
        done(image);
    }
    if (m_pending == 0) {
        Q_EMIT idle();
    }
}

QImage ThumbnailLoader::decodeFilling(const QString& path, QSize pixelSize)
{
    if (pixelSize.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        return {};
    }
    // The decoder scales before it turns the picture upright, so the scaled size is asked
    // for in the file's own orientation.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    const double scale = std::max(double(pixelSize.width()) / upright.width(),
                                  double(pixelSize.height()) / upright.height());
    if (scale < 1.0) {
        const QSize covering(
            std::max(pixelSize.width(), int(std::ceil(upright.width() * scale))),
            std::max(pixelSize.height(), int(std::ceil(upright.height() * scale))));
        reader.setScaledSize(turned ? covering.transposed() : covering);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    if (image.width() < pixelSize.width() || image.height() < pixelSize.height() || scale >= 1.0) {
        image = image.scaled(pixelSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    const QRect crop(
        QPoint((image.width() - pixelSize.width()) / 2, (image.height() - pixelSize.height()) / 2),
        pixelSize);
    return image.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace vellumtide
