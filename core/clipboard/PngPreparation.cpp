#include "clipboard/PngPreparation.h"

#include "imaging/JpegBandReader.h"
#include "imaging/PngEncoder.h"
#include "model/WorkerPools.h"

#include <QImageReader>
#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTransform>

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
    const std::lock_guard lock(m_encoderMutex);
    if (m_encoder != nullptr && !m_urgentHelpersStarted) {
        m_urgentHelpersStarted = true;
        m_encoder->startHelpers(WorkerPools::computing(), true);
    }
}

void PngPreparation::attach(PngEncoder* encoder, QThreadPool* pool)
{
    const std::lock_guard lock(m_encoderMutex);
    m_encoder = encoder;
    encoder->startHelpers(pool);
    m_urgentHelpersStarted = m_wanted.load();
    if (m_urgentHelpersStarted)
        encoder->startHelpers(WorkerPools::computing(), true);
}

void PngPreparation::detach()
{
    const std::lock_guard lock(m_encoderMutex);
    m_encoder = nullptr;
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
    // be of idle priority, for one of normal priority; this one waits meanwhile.
    hooks.moveElsewhere = [this] { return m_wanted.load(); };
    // A thread of its own: a pool's queue could hold it behind strips waiting for its rows.
    hooks.elsewhere = [](const std::function<void()>& rest) { std::thread(rest).join(); };
    hooks.started = [&](const QImage& image) {
        if (transformation != QImageIOHandler::TransformationNone ||
            image.format() != QImage::Format_RGB32)
            return;
        overlapped = std::make_unique<PngEncoder>(
            image, [this](QByteArrayView bytes) { append(bytes); },
            PngEncoder::Hooks{.beforeEachStrip = [this] { return goOn(); },
                              .rowsReady =
                                  [this](int rows) {
                                      std::unique_lock lock(m_rowsMutex);
                                      m_rowsChanged.wait(lock, [&] {
                                          return m_rowsDecoded >= rows || m_decodeEnded;
                                      });
                                      return m_rowsDecoded >= rows;
                                  },
                              .written = [this] { end(true); }});
        attach(overlapped.get(), pool);
    };
    hooks.rowsDecoded = [this](int rows) {
        const std::lock_guard lock(m_rowsMutex);
        m_rowsDecoded = rows;
        m_rowsChanged.notify_all();
    };
    JpegBandReader::Result decoded = JpegBandReader::read(path, decodeBudgetBytes, hooks);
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
    PngEncoder encoder(
        image, [this](QByteArrayView bytes) { append(bytes); },
        PngEncoder::Hooks{.beforeEachStrip = [this] { return goOn(); },
                          .rowsReady = {},
                          .written = [this] { end(true); }});
    attach(&encoder, pool);
    const bool whole = encoder.finish();
    detach();
    return whole;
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
