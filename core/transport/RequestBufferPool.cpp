#include "transport/RequestBufferPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vellumtide {

namespace {

qsizetype capacityOf(QByteArray& bytes)
{
    return bytes.data_ptr().constAllocatedCapacity();
}

// Transparent huge pages turn the 512 faults of every 2 MiB of a fresh buffer into one,
// and keep the kept buffer's page-table walk short. Only whole pages inside the
// allocation are advised; a refusal (no THP in the kernel) changes nothing.
void adviseHugePages(QByteArray& bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto& data = bytes.data_ptr();
    const auto start = reinterpret_cast<std::uintptr_t>(data.data() - data.freeSpaceAtBegin());
    const auto end = start + static_cast<std::uintptr_t>(capacityOf(bytes));
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = end & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

RequestBufferPool::RequestBufferPool()
    : RequestBufferPool(Settings{})
{}

RequestBufferPool::RequestBufferPool(Settings settings)
    : m_settings(settings)
{}

QByteArray RequestBufferPool::take(qsizetype capacity)
{
    {
        const std::lock_guard lock(m_mutex);
        m_lastUse = Clock::now();
        const auto fits = std::find_if(m_kept.begin(), m_kept.end(), [capacity](QByteArray& kept) {
            return capacityOf(kept) >= capacity;
        });
        if (fits != m_kept.end()) {
            QByteArray bytes = std::move(*fits);
            m_kept.erase(fits);
            return bytes;
        }
    }
    QByteArray bytes;
    bytes.reserve(capacity);
    if (capacity >= m_settings.smallestKept)
        adviseHugePages(bytes);
    return bytes;
}

void RequestBufferPool::giveBack(QByteArray&& bytes)
{
    QByteArray kept = std::move(bytes);
    if (!kept.isDetached() || capacityOf(kept) < m_settings.smallestKept ||
        m_settings.mostKept <= 0)
        return;
    // The array may view a part of its allocation; it is made to start at the beginning
    // again, empty, with the whole allocation as room.
    auto& data = kept.data_ptr();
    data.setBegin(data.data() - data.freeSpaceAtBegin());
    kept.resize(0);

    const std::lock_guard lock(m_mutex);
    m_lastUse = Clock::now();
    const auto at = std::upper_bound(
        m_kept.begin(), m_kept.end(), capacityOf(kept),
        [](qsizetype capacity, QByteArray& other) { return capacity < capacityOf(other); });
    m_kept.insert(at, std::move(kept));
    if (std::ssize(m_kept) > m_settings.mostKept)
        m_kept.erase(m_kept.begin());
}

std::chrono::milliseconds RequestBufferPool::releaseIdle()
{
    const std::lock_guard lock(m_mutex);
    if (m_kept.empty())
        return std::chrono::milliseconds::zero();
    const auto idle = Clock::now() - m_lastUse;
    if (idle < m_settings.idleRelease) {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(m_settings.idleRelease - idle),
                        std::chrono::milliseconds(1));
    }
    m_kept.clear();
    return std::chrono::milliseconds::zero();
}

void RequestBufferPool::releaseAll()
{
    const std::lock_guard lock(m_mutex);
    m_kept.clear();
}

int RequestBufferPool::keptCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_kept.size());
}

qsizetype RequestBufferPool::keptBytes() const
{
    const std::lock_guard lock(m_mutex);
    qsizetype total = 0;
    for (const QByteArray& kept : m_kept)
        total += kept.capacity();
    return total;
}

} // namespace vellumtide
