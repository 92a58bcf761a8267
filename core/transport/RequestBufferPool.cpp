#include "transport/RequestBufferPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vellumtide {

namespace {

// Transparent huge pages are 2 MiB on x86-64; a range gets them only where it is aligned.
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t(2) << 20;

std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t to)
{
    return (value + to - 1) & ~(to - 1);
}

char* allocationStart(QByteArray& bytes)
{
    auto& data = bytes.data_ptr();
    return data.data() - data.freeSpaceAtBegin();
}

qsizetype capacityOf(QByteArray& bytes)
{
    return bytes.data_ptr().constAllocatedCapacity();
}

// Room behind the start of an empty array.
qsizetype roomOf(QByteArray& bytes)
{
    return bytes.data_ptr().freeSpaceAtEnd();
}

// Moves the start of an empty array to the first huge page boundary in its allocation, when
// at least `least` bytes of room are left behind it, or else to the allocation's start. The
// bytes in front of the boundary are never touched, so they cost no memory.
void startOnHugePage(QByteArray& bytes, qsizetype least)
{
    char* const start = allocationStart(bytes);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const auto offset = static_cast<qsizetype>(roundUp(address, kHugePageBytes) - address);
    const bool fits = capacityOf(bytes) - offset >= least;
    bytes.data_ptr().setBegin(fits ? start + offset : start);
}

// Advises the array's room from its start on for transparent huge pages; only whole pages
// inside the allocation. A refusal (no THP in the kernel) changes nothing: the memory works
// the same in small pages.
void adviseHugePages(QByteArray& bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data_ptr().data());
    const auto first = roundUp(begin, page);
    const auto last = (begin + static_cast<std::uintptr_t>(roomOf(bytes))) & ~(page - 1);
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
            return roomOf(kept) >= capacity;
        });
        if (fits != m_kept.end()) {
            QByteArray bytes = std::move(*fits);
            m_kept.erase(fits);
            return bytes;
        }
    }
    QByteArray bytes;
    if (capacity < m_settings.smallestKept) {
        bytes.reserve(capacity);
        return bytes;
    }
    // Whole huge pages behind the boundary (a huge page is only used where all of it lies
    // in the allocation), and one more to find the boundary in.
    const auto rounded = roundUp(static_cast<std::uintptr_t>(capacity), kHugePageBytes);
    bytes.reserve(static_cast<qsizetype>(rounded + kHugePageBytes));
    startOnHugePage(bytes, capacity);
    adviseHugePages(bytes);
    return bytes;
}

void RequestBufferPool::giveBack(QByteArray&& bytes)
{
    QByteArray kept = std::move(bytes);
    if (!kept.isDetached() || capacityOf(kept) < m_settings.smallestKept ||
        m_settings.mostKept <= 0)
        return;
    // The array may view a part of its allocation; it is made empty and to start where a
    // new buffer would.
    kept.resize(0);
    startOnHugePage(kept, m_settings.smallestKept);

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
