#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>

namespace vellumtide {

// The nonces of envelopes that opened under the pairing key, with when each opened. The
// key authenticates the nonce (an id it does not), so an envelope whose nonce is here is a
// replay whatever id it carries. Only opened envelopes enter, so pushing a nonce out takes
// `capacity` envelopes sealed with the key. Kept in a small file so a restart does not
// forget them; entries older than maxAge are not kept across a restart.
//
// The file is "VTNONCE1" followed by one 20-byte record per nonce: the 12 nonce bytes and
// the opening time in milliseconds since the epoch, little-endian.
// Used from one thread; writing the file may happen on another (see write).
class VELLUMTIDECORE_EXPORT OpenedNonceStore final
{
public:
    static constexpr qsizetype defaultCapacity = 10000;
    static constexpr QStringView fileName = u".opened-nonces";

    OpenedNonceStore(QString filePath, std::chrono::milliseconds maxAge,
                     qsizetype capacity = defaultCapacity);

    const QString& filePath() const { return m_filePath; }
    qsizetype size() const { return m_openedAt.size(); }

    // Replaces the memory with the file's entries younger than maxAge at `nowMs`. A missing
    // file, or one in another layout, leaves the memory empty. Returns how many were kept.
    qsizetype load(qint64 nowMs);

    bool contains(QByteArrayView nonce) const;
    // Remembers a nonce (12 bytes; anything else never opens and is ignored). The oldest
    // leaves when the memory is full.
    void insert(const QByteArray& nonce, qint64 openedAtMs);

    // The file's content for the entries younger than maxAge at `nowMs`, oldest first.
    QByteArray encoded(qint64 nowMs) const;
    // Replaces the file at `path` with `bytes` atomically, mode 0600. Any thread.
    static Result<void, Error> write(const QString& path, const QByteArray& bytes);

private:
    QString m_filePath;
    std::chrono::milliseconds m_maxAge;
    qsizetype m_capacity;
    QHash<QByteArray, qint64> m_openedAt;
    std::deque<QByteArray> m_order; // oldest first
};

} // namespace vellumtide
