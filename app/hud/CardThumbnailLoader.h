#pragma once

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

namespace vellumtide {

// Decodes an image file straight at the size a thumbnail shows it, on the global thread
// pool: scaled so that it covers `pixelSize` with its aspect ratio kept, centred, and cut to
// exactly that size. The future carries a null image when the file does not load as one.
class CardThumbnailLoader final
{
public:
    CardThumbnailLoader() = delete;

    static QFuture<QImage> load(const QString& path, QSize pixelSize);

    // The same work on the calling thread.
    static QImage decodeFilling(const QString& path, QSize pixelSize);
};

} // namespace vellumtide
