/*
 * Queues thumbnail requests on the GUI thread and runs at most maxConcurrent of them on a worker
 * pool, handing each result back through a queued call. load appends to m_waiting. startWaiting
 * moves requests into m_running under a new id and starts their decodes. deliver runs on the
 * loader's thread, matches the id, calls the callback while its receiver lives and starts the next
 * request. Apart from the image file, worker threads touch only the shared Link, whose loader
 * pointer the destructor clears under its mutex.
 */
#include "views/ThumbnailLoader.h"

#include "model/WorkerPools.h"

#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellumtide {

struct ThumbnailLoader::Link
{
    // A worker holds the mutex while it checks the loader and posts to it, so the destructor
    // cannot clear the pointer between the check and the post.
    QMutex mutex;
    // Cleared by the loader's destructor, under the mutex: a decode that finishes later
    // finds it empty and drops its result.
    ThumbnailLoader* loader = nullptr;
};

ThumbnailLoader::ThumbnailLoader(QObject* parent)
    : QObject(parent)
    , m_link(std::make_shared<Link>())
{
    m_link->loader = this;
}

ThumbnailLoader::~ThumbnailLoader()
{
    QMutexLocker lock(&m_link->mutex);
    m_link->loader = nullptr;
    // Results posted before this point are discarded with the loader's pending events.
}

int ThumbnailLoader::maxConcurrent()
{
    // One thread fewer than the ideal count, but never below one: 8 gives 7, and 1 gives 1.
    return std::max(1, QThread::idealThreadCount() - 1);
}

void ThumbnailLoader::load(const QString& path, QSize pixelSize, QObject* receiver, Callback done)
{
    m_waiting.push_back(Request{path, pixelSize, QPointer<QObject>(receiver), std::move(done)});
    startWaiting();
}

void ThumbnailLoader::startWaiting()
{
    while (!m_waiting.empty() && std::cmp_less(m_running.size(), maxConcurrent())) {
        Request request = std::move(m_waiting.front());
        m_waiting.pop_front();
        // A request whose receiver died while it waited is dropped without a decode.
        if (!request.receiver) {
            continue;
        }
        // Ids only grow and are never reused, so a late result cannot match a later request.
        const std::uint64_t id = m_nextId++;
        // The task captures the Link and copies of the path and size, never the loader or the
        // Request, so it stays valid after the loader is destroyed.
        WorkerPools::computing()->start([link = m_link, id, path = request.path,
                                         pixelSize = request.pixelSize] {
            QImage image = decodeFilling(path, pixelSize);
            QMutexLocker lock(&link->mutex);
            if (ThumbnailLoader* loader = link->loader) {
                // Queued, so deliver runs later on the loader's own thread, the only thread that
                // touches m_running.
                QMetaObject::invokeMethod(
                    loader, [loader, id, image = std::move(image)] { loader->deliver(id, image); },
                    Qt::QueuedConnection);
            }
        });
        // Adding the request after the start is fine, because deliver can only run from this
        // thread's event queue, after this function returns.
        m_running.emplace(id, std::move(request));
    }
    if (m_waiting.empty() && m_running.empty()) {
        // Also emitted when the only requests left were dropped for dead receivers.
        Q_EMIT idle();
    }
}

void ThumbnailLoader::deliver(std::uint64_t id, const QImage& image)
{
    const auto found = m_running.find(id);
    if (found == m_running.end()) {
        return;
    }
    // The entry is taken out before the callback runs, so a callback that calls load again sees
    // the running count already lowered.
    const Request request = std::move(found->second);
    m_running.erase(found);
    if (request.receiver && request.done) {
        request.done(image);
    }
    startWaiting();
}

QImage ThumbnailLoader::decodeFilling(const QString& path, QSize pixelSize)
{
    if (pixelSize.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // A missing, unreadable or non-image file gives an invalid or empty size and ends here with a
    // null image.
    if (!stored.isValid() || stored.isEmpty()) {
        return {};
    }
    // The decoder scales before it turns the picture upright, so the scaled size is asked
    // for in the file's own orientation.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    // The larger ratio makes the scaled picture cover both sides. Example: a 4000×3000 photo for
    // 200×200 gives max(0.05, 0.0667) = 0.0667, a 267×200 target.
    const double scale = std::max(double(pixelSize.width()) / upright.width(),
                                  double(pixelSize.height()) / upright.height());
    if (scale < 1.0) {
        const QSize covering(
            std::max(pixelSize.width(), int(std::ceil(upright.width() * scale))),
            std::max(pixelSize.height(), int(std::ceil(upright.height() * scale))));
        // The reader is asked only to shrink. ceil and max keep each side at least as large as the
        // requested size.
        reader.setScaledSize(turned ? covering.transposed() : covering);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // A smooth rescale covers enlarging (scale ≥ 1), which the reader was not asked to do, and a
    // read that came back smaller than requested.
    if (image.width() < pixelSize.width() || image.height() < pixelSize.height() || scale >= 1.0) {
        image = image.scaled(pixelSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    // Centre crop: a 267×200 image cut to 200×200 starts at x = 33.
    const QRect crop(
        QPoint((image.width() - pixelSize.width()) / 2, (image.height() - pixelSize.height()) / 2),
        pixelSize);
    return image.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace vellumtide
