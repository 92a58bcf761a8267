#include "LibraryTarget.h"

#include "crypto/CryptoBox.h"

#include <QDateTime>
#include <QSet>

#include <unistd.h>

namespace vellumtide::bench {

LibraryTarget::LibraryTarget(Depth depth, QByteArray key, const QString& cacheFolder)
    : m_depth(depth)
    , m_key(std::move(key))
    , m_cache(cacheFolder)
{}

LibraryTarget::~LibraryTarget() = default;

QString LibraryTarget::name() const
{
    return m_depth == Depth::envelope ? QStringLiteral("receiver") : QStringLiteral("pipeline");
}

Result<quint16, QString> LibraryTarget::start(ArrivalHandler onArrival)
{
    m_onArrival = std::move(onArrival);
    // The receiver goes before the context object, so the context outlives every callback.
    QObject* const context = &m_mainThreadContext;
    auto onEnvelope = [this, context](WireEnvelope envelope) {
        const Clock::time_point decoded = Clock::now();
        if (m_depth == Depth::envelope) {
            Arrival arrival;
            arrival.id = envelope.id;
            arrival.at = decoded;
            arrival.stages.emplace_back("decoded", decoded);
            m_onArrival(std::move(arrival));
            return;
        }
        // The coordinator's hop: one queued task per envelope on the main thread.
        QMetaObject::invokeMethod(
            context,
            [this, envelope = std::move(envelope), decoded] {
                handleOnMainThread(envelope, decoded);
            },
            Qt::QueuedConnection);
    };
    // ab's 32 clients all come from 127.0.0.1, and answered connections linger a while
    // before they close; the receiver would turn most of them away as one address's excess.
    // They stand for many phones here.
    LocalReceiver::Limits limits;
    limits.maxConnections = 1024;
    limits.maxConnectionsPerPeer = limits.maxConnections;
    m_receiver = std::make_unique<LocalReceiver>(std::move(onEnvelope), limits);
    auto started = m_receiver->start(QStringLiteral("000000000000"),
                                     QStringLiteral("Vellumtide bench %1").arg(::getpid()));
    if (!started)
        return Unexpected{started.error().description};
    const auto port = m_receiver->listeningPort();
    if (!port)
        return Unexpected{QStringLiteral("the receiver reports no port")};
    return *port;
}

void LibraryTarget::handleOnMainThread(const WireEnvelope& envelope, Clock::time_point decoded)
{
    Arrival arrival;
    arrival.id = envelope.id;
    arrival.accepted = false;
    arrival.stages.emplace_back("decoded", decoded);
    arrival.stages.emplace_back("on main thread", Clock::now());

    auto plaintext = CryptoBox::decrypt(envelope.nonceB64, envelope.ciphertextB64, m_key);
    arrival.stages.emplace_back("decrypted", Clock::now());
    if (plaintext) {
        if (isImageKind(envelope.kind)) {
            auto saved = m_cache.saveImage(*plaintext, envelope.id, envelope.mimeType);
            arrival.stages.emplace_back("saved", Clock::now());
            if (saved) {
                arrival.filePath = *saved;
                m_cache.pruneExpired(QDateTime::currentDateTime(), QSet<QString>{*saved});
                arrival.stages.emplace_back("pruned", Clock::now());
                arrival.accepted = true;
            }
        } else {
            const QString text = QString::fromUtf8(*plaintext);
            arrival.accepted = !text.isEmpty();
        }
    }
    arrival.at = Clock::now();
    m_onArrival(std::move(arrival));
}

} // namespace vellumtide::bench
