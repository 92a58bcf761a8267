#pragma once

// Our side of a local handoff, made of the library's parts as they stand: LocalReceiver,
// CryptoBox and CacheManager.
//
// Depth envelope: the handoff counts as arrived when LocalReceiver's onEnvelope runs (on
// the receiver's thread): the request is read and the envelope decoded.
// Depth item: onEnvelope posts the envelope to the main thread, as the coordinator does,
// and there the image branch of the incoming pipeline runs: decrypt, save to the cache,
// prune the cache; the handoff counts as arrived after that, where onItemArrived would be
// called. A text envelope is decrypted and read as UTF-8. The clipboard, the history and
// the duplicate filter are the coordinator's and are not part of this stand-in.

#include "HandoffTarget.h"
#include "persistence/CacheManager.h"
#include "transport/LocalReceiver.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace vellumtide::bench {

class LibraryTarget final : public HandoffTarget
{
public:
    enum class Depth
    {
        envelope,
        item
    };

    // `key` is the pairing key; `cacheFolder` the cache manager's folder. Construct and
    // start on the main thread.
    LibraryTarget(Depth depth, QByteArray key, const QString& cacheFolder);
    ~LibraryTarget() override;

    Result<quint16, QString> start(ArrivalHandler onArrival) override;
    QString name() const override;
    bool writesImages() const override { return m_depth == Depth::item; }

private:
    void handleOnMainThread(const WireEnvelope& envelope, Clock::time_point decoded);

    const Depth m_depth;
    const QByteArray m_key;
    CacheManager m_cache;
    ArrivalHandler m_onArrival;
    QObject m_mainThreadContext;
    // Last, so that it goes first: its thread is stopped before anything it calls into.
    std::unique_ptr<LocalReceiver> m_receiver;
};

} // namespace vellumtide::bench
