#pragma once

#include <QByteArray>

#include <chrono>
#include <mutex>
#include <vector>

namespace vellumtide {

// Large request buffers, made to start on a transparent huge page's boundary and kept
// between handoffs. A fresh buffer then faults in one huge page per 2 MiB instead of 512
// small ones (a 1 MB screenshot's request cost more in page faults than in decryption), and
// a steady stream of images reads into memory that is already mapped. A few buffers are kept
// at most, and all of them are given back to the system by releaseIdle once nothing has used
// the pool for a while, so an idle process holds none.
//
// May be used from any thread.
class RequestBufferPool final
{
public:
    struct Settings
    {
        // Buffers smaller than this come from the allocator as usual and are not kept.
        qsizetype smallestKept = qsizetype(1) << 19;
        // Buffers kept at most; beyond it the smallest one is let go.
        int mostKept = 2;
        // Time without take or giveBack after which releaseIdle lets every buffer go.
        std::chrono::milliseconds idleRelease{45000};
    };

    RequestBufferPool();
    explicit RequestBufferPool(Settings settings);
    RequestBufferPool(const RequestBufferPool&) = delete;
    RequestBufferPool& operator=(const RequestBufferPool&) = delete;

    const Settings& settings() const { return m_settings; }

    // An empty array with room for at least `capacity` bytes behind its start: the smallest
    // kept buffer that fits, or a new one. One large enough to be kept starts on a huge page's
    // boundary, advised for huge pages from there on.
    QByteArray take(qsizetype capacity);

    // Keeps the allocation of `bytes` for a later take, if it is large enough and nothing
    // else shares it; its contents are discarded either way.
    void giveBack(QByteArray&& bytes);

    // Lets every kept buffer go if the pool has not been used for the idle time; otherwise
    // returns how long until it may be, or zero when nothing is kept.
    std::chrono::milliseconds releaseIdle();
    void releaseAll();

    int keptCount() const;
    qsizetype keptBytes() const;

private:
    using Clock = std::chrono::steady_clock;

    Settings m_settings;
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_kept; // by capacity, smallest first
    Clock::time_point m_lastUse{};
};

} // namespace vellumtide
