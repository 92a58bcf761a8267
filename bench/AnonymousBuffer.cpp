#include "AnonymousBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace vellumtide::bench {

namespace {

// Transparent huge pages are 2 MiB on x86-64; a region gets them only where it is aligned.
constexpr std::size_t hugePageSize = std::size_t{2} << 20;

std::size_t roundUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

} // namespace

AnonymousBuffer::AnonymousBuffer(bool hugePages)
    : m_hugePages(hugePages)
{}

AnonymousBuffer::~AnonymousBuffer()
{
    release();
}

void AnonymousBuffer::release()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_mappingSize = 0;
    m_data = nullptr;
    m_capacity = 0;
}

bool AnonymousBuffer::reserve(std::size_t size)
{
    if (size <= m_capacity)
        return true;
    release();
    const std::size_t capacity = roundUp(size, hugePageSize);
    const std::size_t mappingSize = m_hugePages ? capacity + hugePageSize : capacity;
    void* mapping =
        ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return false;
    m_mapping = mapping;
    m_mappingSize = mappingSize;
    m_data = static_cast<char*>(mapping);
    if (m_hugePages) {
        const auto address = reinterpret_cast<std::uintptr_t>(mapping);
        m_data = static_cast<char*>(mapping) + (roundUp(address, hugePageSize) - address);
        ::madvise(m_data, capacity, MADV_HUGEPAGE);
    }
    m_capacity = capacity;
    return true;
}

} // namespace vellumtide::bench
