#include "coordination/EnvelopeIntake.h"

#include "coordination/EnvelopeAdmission.h"
#include "coordination/OpenedEnvelope.h"
#include "crypto/CryptoBox.h"
#include "model/LogCategories.h"
#include "transport/RequestBufferPool.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellumtide {

namespace {

// Envelopes up to this much base64 ciphertext are opened on the receiver's thread.
constexpr qsizetype openInPlaceMaxBytes = 4 * 1024 * 1024;

// Loads the cipher and the image formats a handoff needs, by using each once on a few bytes.
void setUpHandoffLibraries()
{
    const QByteArray key = QByteArray::fromBase64(CryptoBox::generateKeyB64().toLatin1());
    if (auto sealed = CryptoBox::encrypt("x", key))
        (void)CryptoBox::decrypt(sealed->nonceB64, std::move(sealed->ciphertextB64), key);
    for (const char* format : {"jpeg", "png"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage(1, 1, QImage::Format_RGB32).save(&buffer, format);
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        (void)QImageReader(&buffer, format).size();
    }
}

// Large images leave freed memory in the allocator's per-thread arenas (decode, encode and
// base64 buffers of up to tens of megabytes), which it keeps for reuse; a tray program that
// sits idle for hours should not hold on to the peak of its last burst.
void giveFreedMemoryBack()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace

struct EnvelopeIntake::PendingNonceWrite
{
    QMutex mutex;
    std::optional<OpenedNonceStore::FileUpdate> update;
};

EnvelopeIntake::EnvelopeIntake(QObject* context, CacheManager cacheManager, ActivityGate foreground,
                               qsizetype maxIds, Effects effects)
    : m_context(context)
    , m_cacheManager(std::move(cacheManager))
    , m_foreground(std::move(foreground))
    , m_effects(std::move(effects))
    , m_admission(std::make_shared<EnvelopeAdmission>(
          QDir(m_cacheManager.cacheDirectory()).filePath(OpenedNonceStore::fileName.toString()),
          maxIds))
    , m_pendingNonceWrite(std::make_shared<PendingNonceWrite>())
    , m_requestBuffers(std::make_shared<RequestBufferPool>())
{
    m_idleRelease.setSingleShot(true);
    QObject::connect(&m_idleRelease, &QTimer::timeout, &m_idleRelease, [this] { releaseIfIdle(); });
    m_openingPool.setMaxThreadCount(1); // one envelope after another, in arrival order
    m_admission->loadNonces(QDateTime::currentMSecsSinceEpoch());
    m_openingPool.setObjectName(QStringLiteral("com.larkspindle.vellumtide.opening"));
}

EnvelopeIntake::~EnvelopeIntake() = default;

void EnvelopeIntake::setPairing(bool paired, std::optional<QByteArray> key, bool replaced)
{
    if (replaced)
        ++m_pairingGeneration;
    m_paired = paired;
    m_admission->setPairing(paired, std::move(key), m_pairingGeneration);
}

void EnvelopeIntake::forgetIds()
{
    m_admission->forgetIds();
}

void EnvelopeIntake::prepare()
{
    m_openingPool.start(setUpHandoffLibraries);
}

void EnvelopeIntake::settle()
{
    m_openingPool.start([] {
        giveFreedMemoryBack();
        qCInfo(lcCoordinator, "start-up over: freed memory given back");
    });
}

std::optional<HandoffItem> EnvelopeIntake::takeNow(WireEnvelope envelope, TransportChannel channel)
{
    const auto ticket = m_admission->admit(envelope);
    if (!ticket)
        return std::nullopt;
    auto opened = OpenedEnvelope::open(std::move(envelope), channel, ticket->key, m_cacheManager);
    if (!opened)
        return std::nullopt;
    return accept(std::move(*opened), *ticket);
}

void EnvelopeIntake::takeRelayed(WireEnvelope envelope)
{
    auto ticket = m_admission->admit(envelope);
    if (!ticket)
        return;
    // Decrypting and writing a large image take long; they run on the opening thread, one
    // envelope after another, and the effects follow here in the same order.
    // Held until the envelope has been applied or dropped, whichever way that goes.
    m_openingPool.start([this, envelope = std::move(envelope), ticket = std::move(*ticket),
                         busy = m_foreground.hold()]() mutable {
        auto opened = OpenedEnvelope::open(std::move(envelope), TransportChannel::cloudRelay,
                                           ticket.key, m_cacheManager);
        if (!opened)
            return;
        QMetaObject::invokeMethod(
            m_context,
            [this, opened = std::move(*opened), ticket = std::move(ticket), busy]() mutable {
                accept(std::move(opened), ticket);
            },
            Qt::QueuedConnection);
    });
}

// Envelopes are opened where they were read, before the phone is answered: a handoff then
// crosses to the context's thread once, opened and written. A large one would hold up every
// other socket of the receiver while it opens (a peer without the key can send hundreds of
// megabytes that parse), so it opens on m_openingPool instead, and so does whatever arrives
// while one waits there, which keeps effects in arrival order.
void EnvelopeIntake::receiveLocal(WireEnvelope envelope, const QHostAddress& peer,
                                  HandOver handOver)
{
    ActivityGate::Hold busy = m_foreground.hold();
    if (envelope.ciphertextB64.size() <= openInPlaceMaxBytes &&
        m_deferredLocalOpenings.load() == 0) {
        openLocal(std::move(envelope), peer, std::move(handOver), std::move(busy), false);
        return;
    }
    m_deferredLocalOpenings.fetch_add(1);
    m_openingPool.start([this, envelope = std::move(envelope), peer, handOver = std::move(handOver),
                         busy = std::move(busy)]() mutable {
        openLocal(std::move(envelope), peer, std::move(handOver), std::move(busy), true);
    });
}

void EnvelopeIntake::openLocal(WireEnvelope envelope, const QHostAddress& peer, HandOver handOver,
                               ActivityGate::Hold busy, bool deferred)
{
    auto ticket = m_admission->admit(envelope);
    std::optional<OpenedEnvelope> opened;
    if (ticket) {
        ticket->sender = peer;
        opened = OpenedEnvelope::open(std::move(envelope), TransportChannel::localWifi, ticket->key,
                                      m_cacheManager, m_requestBuffers.get());
    }
    QMetaObject::invokeMethod(
        m_context,
        [this, handOver = std::move(handOver), opened = std::move(opened),
         ticket = std::move(ticket), busy = std::move(busy), deferred]() mutable {
            auto afterApplied = handOver(opened.has_value());
            if (opened) {
                // Applied in an event of its own, as a relayed envelope's effects are: what
                // the event loop already holds (a pairing replaced, a click) comes first,
                // and the hand-over stays short.
                QMetaObject::invokeMethod(
                    m_context,
                    [this, opened = std::move(*opened), ticket = std::move(*ticket),
                     busy = std::move(busy), afterApplied = std::move(afterApplied)]() mutable {
                        accept(std::move(opened), ticket);
                        if (afterApplied)
                            afterApplied();
                    },
                    Qt::QueuedConnection);
            }
            if (deferred)
                m_deferredLocalOpenings.fetch_sub(1);
        },
        Qt::QueuedConnection);
}

std::optional<HandoffItem> EnvelopeIntake::accept(OpenedEnvelope opened,
                                                  const AdmissionTicket& ticket)
{
    if (ticket.pairingGeneration != m_pairingGeneration || !m_paired) {
        qCInfo(lcCoordinator, "dropped an envelope opened under a pairing since replaced");
        discard(opened);
        return std::nullopt;
    }
    // Two copies may have been opened side by side; only the first is applied.
    OpenedNonceStore::FileUpdate nonceFile;
    if (!m_admission->spend(opened.envelope.id, ticket, QDateTime::currentMSecsSinceEpoch(),
                            nonceFile)) {
        discard(opened);
        return std::nullopt;
    }
    auto item = m_effects.apply(std::move(opened), ticket.sender);
    m_lastApplied = std::chrono::steady_clock::now();
    if (!m_idleRelease.isActive())
        m_idleRelease.start(m_requestBuffers->settings().idleRelease);
    // After the effects: the file's write is queued on a thread that may first have to start.
    writeNonces(std::move(nonceFile));
    return item;
}

void EnvelopeIntake::releaseIfIdle()
{
    const auto idleTime = m_requestBuffers->settings().idleRelease;
    const auto idle = std::chrono::steady_clock::now() - m_lastApplied;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(idleTime - idle);
    if (wait <= std::chrono::milliseconds::zero())
        wait = m_requestBuffers->releaseIdle();
    if (wait > std::chrono::milliseconds::zero()) {
        m_idleRelease.start(wait);
        return;
    }
    // Off the GUI thread: trimming walks every arena.
    m_openingPool.start([] {
        giveFreedMemoryBack();
        qCInfo(lcCoordinator, "idle: request buffers and freed memory given back");
    });
}

void EnvelopeIntake::discard(const OpenedEnvelope& opened) const
{
    if (opened.savedPath && !m_effects.isShown(*opened.savedPath))
        QFile::remove(*opened.savedPath);
}

void EnvelopeIntake::writeNonces(OpenedNonceStore::FileUpdate update)
{
    if (update.bytes.isEmpty())
        return;
    // Written on the opening thread, in order; records appended while a write waits there
    // join it, and a rewrite of the whole file replaces whatever waits.
    const QMutexLocker lock(&m_pendingNonceWrite->mutex);
    auto& pending = m_pendingNonceWrite->update;
    const bool queued = pending.has_value();
    if (!pending || update.replace)
        pending = std::move(update);
    else
        pending->bytes.append(update.bytes);
    if (queued)
        return;
    m_openingPool.start([pending = m_pendingNonceWrite, path = m_admission->nonceFilePath()] {
        OpenedNonceStore::FileUpdate taken;
        {
            const QMutexLocker taking(&pending->mutex);
            taken = std::move(*pending->update);
            pending->update.reset();
        }
        if (auto written = OpenedNonceStore::apply(path, taken); !written) {
            qCWarning(lcCoordinator, "could not save the opened nonces: %s",
                      qUtf8Printable(written.error().description));
        }
    });
}

} // namespace vellumtide
