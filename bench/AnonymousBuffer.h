#pragma once

// A grow-only buffer of anonymous memory mapped on its own, never taken from the C heap, so
// that whether its pages are fresh or reused is decided here and not by malloc. Optionally
// advised as transparent huge pages, which fault in far faster than 4 KiB pages when the
// kernel has huge pages free.

#include <cstddef>

namespace vellumtide::bench {

class AnonymousBuffer final
{
public:
    explicit AnonymousBuffer(bool hugePages);
    ~AnonymousBuffer();
    AnonymousBuffer(const AnonymousBuffer&) = delete;
    AnonymousBuffer& operator=(const AnonymousBuffer&) = delete;

    // Room for at least `size` bytes. Growing maps a new region and keeps no content.
    bool reserve(std::size_t size);
    // Returns the memory to the system.
    void release();

    char* data() const { return m_data; }
    std::size_t capacity() const { return m_capacity; }

private:
    bool m_hugePages;
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
};

} // namespace vellumtide::bench
