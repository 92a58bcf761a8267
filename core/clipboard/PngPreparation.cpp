#include "clipboard/PngPreparation.h"

#include "imaging/JpegBandReader.h"
#include "imaging/PngEncoder.h"

#include <QImageReader>
#include <QPromise>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <thread>
#include <utility>

namespace vellumtide {

namespace {

// A decoded image turned the way its EXIF orientation says it is meant to be seen.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                           transformation.testFlag(QImageIOHandler::TransformationFlip));
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

std::shared_ptr<PngPreparation> PngPreparation::start(const QString& path, const QByteArray& format,
                                                      QThreadPool* pool, ActivityGate foreground)
{
    auto preparation = std::make_shared<PngPreparation>(std::move(foreground));
    // QThreadPool takes a copyable callable; the move-only promise is shared with it.
    auto promise = std::make_shared<QPromise<QByteArray>>();
    preparation->m_png = promise->future();
    promise->start();
    pool->start([promise, preparation, path, format, pool] {
        preparation->make(path, format, pool);
        preparation->made();
        const std::lock_guard lock(preparation->m_mutex);
        promise->addResult(preparation->m_state == State::complete ? preparation->m_bytes
                                                                   : QByteArray());
        promise->finish();
    });
    return preparation;
}

PngPreparation::PngPreparation(ActivityGate foreground)
    : m_foreground(std::move(foreground))
{}

void PngPreparation::want()
{
    m_wanted.store(true);
    m_foreground.wake();
    const std::lock_guard lock(m_urgentMutex);
    if (m_urgentStarted || m_made)
        return;
    m_urgentStarted = true;
    // Threads of their own, made by this one so that they have its priority: a thread made
    // by an idle-priority one (a pool's, say) would be idle too, and cannot be lifted back
    // without privilege. They end once make() returns.
    const int threads = std::max(2, QThread::idealThreadCount());
    for (int i = 0; i < threads; ++i)
        std::thread([self = shared_from_this(), carriesDecode = i == 0] {
            self->workUrgently(carriesDecode);
        }).detach();
}

void PngPreparation::workUrgently(bool carriesDecode)
{
    int encodersHelped = 0;
    std::unique_lock lock(m_urgentMutex);
    for (;;) {
        m_urgentChanged.wait(lock, [&] {
            return m_rest != nullptr || m_made ||
                   (m_encodersAttached != encodersHelped && !(carriesDecode && m_decoding));
        });
        if (m_rest != nullptr) {
            const std::function<void()>& rest = *std::exchange(m_rest, nullptr);
            lock.unlock();
            rest();
            lock.lock();
            m_restRun = true;
            m_urgentChanged.notify_all();
        } else if (m_made) {
            return;
        } else {
            encodersHelped = m_encodersAttached;
            const std::function<void()> takeStrips = m_takeStrips;
            lock.unlock();
            if (takeStrips)
                takeStrips();
            lock.lock();
        }
    }
}

void PngPreparation::handOver(const std::function<void()>& rest)
{
    std::unique_lock lock(m_urgentMutex);
    m_rest = &rest;
    m_restRun = false;
    m_urgentChanged.notify_all();
    m_urgentChanged.wait(lock, [this] { return m_restRun; });
}

void PngPreparation::setDecoding(bool decoding)
{
    const std::lock_guard lock(m_urgentMutex);
    m_decoding = decoding;
    m_urgentChanged.notify_all();
}

void PngPreparation::made()
{
    const std::lock_guard lock(m_urgentMutex);
    m_made = true;
    m_urgentChanged.notify_all();
}

void PngPreparation::attach(PngEncoder* encoder, QThreadPool* pool)
{
    encoder->startHelpers(pool);
    const std::lock_guard lock(m_urgentMutex);
    m_takeStrips = encoder->helper(true);
    ++m_encodersAttached;
    m_urgentChanged.notify_all();
}

void PngPreparation::detach()
{
    const std::lock_guard lock(m_urgentMutex);
    m_takeStrips = nullptr;
}

void PngPreparation::abandon()
{
    m_abandoned.store(true);
    m_foreground.wake();
}

PngPreparation::Piece PngPreparation::read(qsizetype offset, qsizetype maxBytes) const
{
    const std::lock_guard lock(m_mutex);
    const qsizetype available = std::max<qsizetype>(0, m_bytes.size() - offset);
    return {m_bytes.mid(offset, std::min(available, maxBytes)), m_state};
}

void PngPreparation::setListener(std::function<void()> listener)
{
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

bool PngPreparation::goOn() const
{
    m_foreground.waitForQuiet([this] { return m_wanted.load() || m_abandoned.load(); });
    return !m_abandoned.load();
}

void PngPreparation::make(const QString& path, const QByteArray& format, QThreadPool* pool)
{
    if (!goOn())
        return end(false);
    if (format == "jpeg") {
        bool tryOtherDecoder = false;
        const bool made = makeFromJpeg(path, pool, &tryOtherDecoder);
        if (!tryOtherDecoder)
            return end(made);
    }
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // a photo's EXIF orientation
    reader.setAllocationLimit(static_cast<int>(decodeBudgetBytes / (1024 * 1024)));
    const QImage image = reader.read();
    end(goOn() && encode(image, pool));
}

bool PngPreparation::makeFromJpeg(const QString& path, QThreadPool* pool, bool* tryOtherDecoder)
{
    const QImageIOHandler::Transformations transformation =
        QImageReader(path, "jpeg").transformation();
    // An upright colour photo is encoded while it is decoded: strips whose rows are decoded
    // go to idle threads of the pool. A turned or grey one is encoded once whole.
    std::unique_ptr<PngEncoder> overlapped;
    // Detached before the encoder goes, whichever way this returns.
    const auto detachFirst = qScopeGuard([this] { detach(); });
    JpegBandReader::Hooks hooks;
    hooks.beforeEachBand = [this] { return goOn(); };
    // Once someone waits, the rest of the decode leaves the preparation's thread, which may
    // be of idle priority, for one of want(); this one waits meanwhile.
    hooks.moveElsewhere = [this] { return m_wanted.load(); };
    hooks.elsewhere = [this](const std::function<void()>& rest) { handOver(rest); };
    hooks.started = [&](const QImage& image) {
        if (transformation != QImageIOHandler::TransformationNone ||
            image.format() != QImage::Format_RGB32)
            return;
        overlapped = std::make_unique<PngEncoder>(image, writer(), encoderHooks(true));
        attach(overlapped.get(), pool);
    };
    hooks.rowsDecoded = [this](int rows) {
        const std::lock_guard lock(m_rowsMutex);
        m_rowsDecoded = rows;
        if (rows % 640 == 0)
            m_rowsChanged.notify_all();
    };
    setDecoding(true);
    JpegBandReader::Result decoded = JpegBandReader::read(path, decodeBudgetBytes, hooks);
    setDecoding(false);
    {
        // Strips still waiting for rows that will not come give up.
        const std::lock_guard lock(m_rowsMutex);
        m_decodeEnded = true;
        m_rowsChanged.notify_all();
    }
    switch (decoded.outcome) {
    case JpegBandReader::Outcome::unsupported:
        *tryOtherDecoder = true;
        return false;
    case JpegBandReader::Outcome::failed:
        return false;
    case JpegBandReader::Outcome::decoded:
        break;
    }
    if (overlapped)
        return overlapped->finish();
    return goOn() && encode(oriented(std::move(decoded.image), transformation), pool);
}

bool PngPreparation::encode(const QImage& image, QThreadPool* pool)
{
    PngEncoder encoder(image, writer(), encoderHooks(false));
    attach(&encoder, pool);
    const bool whole = encoder.finish();
    detach();
    return whole;
}

// The encoder's hooks and writer keep this object alive: a strip that an urgent thread took
// over may still be running its hooks on the thread that held it first, after the PNG is
// done and its owners have let it go.
PngEncoder::Writer PngPreparation::writer()
{
    return [self = shared_from_this()](QByteArrayView bytes) { self->append(bytes); };
}

PngEncoder::Hooks PngPreparation::encoderHooks(bool rowsArriving)
{
    PngEncoder::Hooks hooks{.beforeEachStrip = [self = shared_from_this()] { return self->goOn(); },
                            .rowsReady = {},
                            .written = [self = shared_from_this()] { self->end(true); }};
    if (rowsArriving) {
        hooks.rowsReady = [self = shared_from_this()](int rows) {
            std::unique_lock lock(self->m_rowsMutex);
            self->m_rowsChanged.wait(
                lock, [&] { return self->m_rowsDecoded >= rows || self->m_decodeEnded; });
            return self->m_rowsDecoded >= rows;
        };
    }
    return hooks;
}

void PngPreparation::append(QByteArrayView bytes)
{
    std::function<void()> listener;
    {
        const std::lock_guard lock(m_mutex);
        m_bytes.append(bytes);
        listener = m_listener;
    }
    if (listener)
        listener();
}

void PngPreparation::end(bool complete)
{
    std::function<void()> listener;
    {
        const std::lock_guard lock(m_mutex);
        // The encoder reports a whole PNG as soon as its end is written.
        if (m_state != State::making)
            return;
        m_state = complete ? State::complete : State::failed;
        listener = m_listener;
    }
    if (listener)
        listener();
}

} // namespace vellumtide
