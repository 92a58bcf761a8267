#pragma once

#include "clipboard/ActivityGate.h"
#include "imaging/PngEncoder.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace vellumtide {

// The PNG form of an image file, made in the background and readable while it is being made:
// a JPEG is decoded a band of rows at a time while idle threads already encode the rows
// decoded so far, and the PNG grows strip by strip. Decoding and encoding a photo take
// hundreds of milliseconds of both cores, and done while the next handoff arrives they slow
// it down (more through the memory they touch than through the processor time, which idle
// priority already gives away), so the work stands aside while `foreground` is busy, before
// every band of a JPEG's rows and every strip of the PNG, unless the PNG is wanted.
//
// Shared by whoever reads it; every member may be called from any thread.
class PngPreparation final : public std::enable_shared_from_this<PngPreparation>
{
public:
    // Bytes of decoded pixels the preparation may take; larger images fail.
    static constexpr qint64 decodeBudgetBytes = qint64(256) * 1024 * 1024;

    // Starts making the PNG of `path` (`format` is Qt's name of its image format) on `pool`,
    // whose idle threads also share the encoding.
    static std::shared_ptr<PngPreparation> start(const QString& path, const QByteArray& format,
                                                 QThreadPool* pool, ActivityGate foreground);

    explicit PngPreparation(ActivityGate foreground);
    PngPreparation(const PngPreparation&) = delete;
    PngPreparation& operator=(const PngPreparation&) = delete;

    // Someone waits for the PNG: it is made at once, whatever runs in the foreground, by
    // threads of the caller's priority: the pool given to start() may run at idle priority,
    // which any other work leaves waiting. Call it from a thread of normal priority.
    void want();
    // Nobody will read the PNG: what has not started yet is skipped.
    void abandon();

    // The whole PNG once made; empty bytes when the image could not be read or it was
    // abandoned.
    QFuture<QByteArray> png() const { return m_png; }

    enum class State
    {
        making,
        complete,
        failed, // the bytes made so far are not a PNG, and no more will come
    };
    struct Piece
    {
        QByteArray bytes;
        State state = State::making;
    };
    // At most `maxBytes` of the PNG from `offset`, as far as it is made; never waits.
    Piece read(qsizetype offset, qsizetype maxBytes) const;

    // `listener` is called, on the preparing threads, whenever more of the PNG is made and
    // once it is complete or has failed. It must be quick and must not call back into this.
    // Replaces the previous listener; an empty function removes it.
    void setListener(std::function<void()> listener);

private:
    void make(const QString& path, const QByteArray& format, QThreadPool* pool);
    bool makeFromJpeg(const QString& path, QThreadPool* pool, bool* tryOtherDecoder);
    bool encode(const QImage& image, QThreadPool* pool);
    // Lets the helpers of `pool`, and the threads of want(), take strips of `encoder` until
    // detached.
    void attach(PngEncoder* encoder, QThreadPool* pool);
    void detach();
    // The work of a thread started by want(): carries on a decode handed over, and takes
    // strips of every encoder attached, until make() returns. One of them waits for the
    // decode rather than take strips, which would wait for rows nobody decodes.
    void workUrgently(bool carriesDecode);
    // Has a thread of want() run `rest` of a decode; returns once it has run.
    void handOver(const std::function<void()>& rest);
    void setDecoding(bool decoding);
    void made();
    // What the encoder writes through and calls; `rowsArriving` when the image's rows are
    // still being decoded.
    PngEncoder::Writer writer();
    PngEncoder::Hooks encoderHooks(bool rowsArriving);
    void append(QByteArrayView bytes);
    void end(bool complete);
    // Waits while foreground work runs, unless the PNG is wanted or abandoned; false once
    // abandoned.
    bool goOn() const;

    const ActivityGate m_foreground;
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_wanted{false};
    QFuture<QByteArray> m_png;

    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    State m_state = State::making;
    std::function<void()> m_listener;

    // What the threads of want() are given to do.
    std::mutex m_urgentMutex;
    std::condition_variable m_urgentChanged;
    bool m_urgentStarted = false;
    bool m_made = false;                           // make() has returned: nothing more to do
    bool m_decoding = false;                       // a JPEG's rows are being decoded
    const std::function<void()>* m_rest = nullptr; // a decode's rest, handed over, not taken
    bool m_restRun = false;
    std::function<void()> m_takeStrips; // of the encoder attached now, if any
    int m_encodersAttached = 0;

    // Rows of the JPEG decoded so far, for the strips that wait for them.
    std::mutex m_rowsMutex;
    std::condition_variable m_rowsChanged;
    int m_rowsDecoded = 0;
    bool m_decodeEnded = false;
};

} // namespace vellumtide
