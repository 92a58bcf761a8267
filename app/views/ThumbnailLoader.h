#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

namespace vellumtide {

// Decodes image files into small thumbnails on worker threads, so that large photos never
// hold up the GUI thread: the popover's history tiles and the arrival card use it. JPEG
// files are decoded straight at the size shown (the decoder skips most of the work), with
// the file's orientation applied.
//
// Lives on the GUI thread. Results are handed back there; a result whose receiver is gone
// by then is dropped. At most maxConcurrent() decodes run at once, on
// WorkerPools::computing() (never Qt's global pool, whose threads a paint may wait for), so
// one core stays free for the GUI thread; the rest wait in order. Destroying the
// loader never waits: decodes still running finish on their own and their results are
// dropped.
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

    // Decodes requested and not yet handed back (running or waiting).
    int pendingCount() const { return static_cast<int>(m_waiting.size() + m_running.size()); }
    static int maxConcurrent();

Q_SIGNALS:
    // Every requested decode has been handed back.
    void idle();

private:
    struct Request
    {
        QString path;
        QSize pixelSize;
        QPointer<QObject> receiver;
        Callback done;
    };
    // What a running decode shares with the loader: the loader while it exists.
    struct Link;

    void startWaiting();
    void deliver(std::uint64_t id, const QImage& image);

    std::shared_ptr<Link> m_link;
    std::deque<Request> m_waiting;
    std::unordered_map<std::uint64_t, Request> m_running;
    std::uint64_t m_nextId = 0;
};

} // namespace vellumtide
