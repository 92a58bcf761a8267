#pragma once

#include "model/Error.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <unordered_set>

namespace vellumtide {

// How long the nonces of opened envelopes are remembered.
struct OpenedNonceRetention
{
    // A nonce leaves only once it is older than this...
    std::chrono::milliseconds minAge{0};
    // ...and is not among this many newest.
    qsizetype minCount = 0;
    // Whatever their age, never more than this many; the oldest leave first.
    qsizetype maxCount = 1;
};

// The nonces of envelopes that opened under the pairing key, with when each opened. The
// key authenticates the nonce (an id it does not), so an envelope whose nonce is here is a
// replay whatever id it carries. Only opened envelopes enter, so pushing a nonce out takes
// many envelopes sealed with the key. Kept in a file so a restart does not forget them.
//
// The file is "VTNONCE1" followed by one 20-byte record per nonce: the 12 nonce bytes and
// the opening time in milliseconds since the epoch, little-endian. Each new nonce is one
// record appended; the file is rewritten with only the remembered nonces when it has
// grown to twice their number, so a nonce costs O(1) and the file stays bounded.
// Used from one thread; the file may be written on another (see FileUpdate).
class OpenedNonceStore final
{
public:
    static constexpr qsizetype defaultCapacity = 10000;
    static constexpr QStringView fileName = u".opened-nonces";
    // What the desktop keeps: a month, or the last 250,000 (so a replay after 200,000 later
    // envelopes is still caught), whichever is more, and at most 500,000 (10 MB of file,
    // some 40 MB of memory; far beyond what a phone sends in a month).
    static OpenedNonceRetention longTerm();

    // Remembers every nonce younger than maxAge, at most `capacity`.
    OpenedNonceStore(QString filePath, std::chrono::milliseconds maxAge,
                     qsizetype capacity = defaultCapacity);
    OpenedNonceStore(QString filePath, OpenedNonceRetention retention);

    const QString& filePath() const { return m_filePath; }
    qsizetype size() const { return static_cast<qsizetype>(m_order.size()); }

    // Replaces the memory with the file's entries kept at `nowMs`. A missing file, or one in
    // another layout, leaves the memory empty; a record cut short at the end (a write that
    // was interrupted) is left out. Returns how many were kept.
    qsizetype load(qint64 nowMs);

    bool contains(QByteArrayView nonce) const;

    // What to do to the file after an insert: append `bytes`, or replace the file with them.
    // Nothing when `bytes` is empty.
    struct FileUpdate
    {
        QByteArray bytes;
        bool replace = false;
    };
    // Remembers a nonce (12 bytes; anything else never opens and is ignored), letting go of
    // those the retention no longer keeps, and tells how the file follows.
    FileUpdate insert(const QByteArray& nonce, qint64 openedAtMs);

    // The file's content for the entries kept at `nowMs`, oldest first.
    QByteArray encoded(qint64 nowMs) const;
    // Replaces the file at `path` with `bytes` atomically, mode 0600. Any thread.
    static Result<void, Error> write(const QString& path, const QByteArray& bytes);
    // Carries out an update on the file at `path`. Any thread, in the order of the inserts.
    static Result<void, Error> apply(const QString& path, const FileUpdate& update);

private:
    using Nonce = std::array<char, 12>;
    struct Entry
    {
        Nonce nonce;
        qint64 openedAtMs;
    };
    struct NonceHash
    {
        std::size_t operator()(const Nonce& nonce) const noexcept;
    };

    bool expired(const Entry& oldest, qint64 nowMs) const;
    void forgetExpired(qint64 nowMs);
    void remember(const Nonce& nonce, qint64 openedAtMs);

    QString m_filePath;
    OpenedNonceRetention m_retention;
    std::unordered_set<Nonce, NonceHash> m_nonces;
    std::deque<Entry> m_order; // oldest first
    // Records in the file, remembered or not; -1 when the file must be written whole.
    qsizetype m_fileRecords = -1;
};

} // namespace vellumtide
