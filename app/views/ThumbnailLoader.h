#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace vellumtide {

// Decodes image files into small thumbnails on worker threads, so that a history of large
// photos never holds up the GUI thread. JPEG files are decoded straight at the size shown
// (the decoder skips most of the work), with the file's orientation applied.
//
// Lives on the GUI thread. Results are handed back there; a result whose receiver is gone
// by then is dropped. Destroying the loader waits for the decodes that are running.
class ThumbnailLoader final : public QObject
{
    Q_OBJECT

public:
    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    using Callback = std::function<void(const QImage&)>;

    // Decodes `path` filling `pixelSize` (see decodeFilling) and calls `done` on this
    // loader's thread while `receiver` still exists. A null image means the file is gone,
    // unreadable or not an image.
    void load(const QString& path, QSize pixelSize, QObject* receiver, Callback done);

    // The image in `path`, upright, scaled to cover `pixelSize` with its aspect ratio kept,
    // and cropped to `pixelSize` around its centre. Null on failure. Any thread.
    static QImage decodeFilling(const QString& path, QSize pixelSize);

    // Decodes requested and not yet handed back.
    int pendingCount() const { return m_pending; }

Q_SIGNALS:
    // Every requested decode has been handed back.
    void idle();

private:
    void deliver(const QPointer<QObject>& receiver, const Callback& done, const QImage& image);

    int m_pending = 0;
    // Last, so it is destroyed first: it waits for running decodes while the loader can
    // still receive their (then discarded) results.
    QThreadPool m_pool;
};

} // namespace vellumtide
