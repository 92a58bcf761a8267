#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace vellumtide::test {

// One mapping of this process, as /proc/self/smaps describes it.
struct MemoryMapping
{
    std::uintptr_t from = 0;
    std::uintptr_t to = 0; // one past the end
    QByteArray flags;      // the "VmFlags:" line, e.g. " hg" for memory advised for huge pages
};

// The mapping that holds `address`, if any.
std::optional<MemoryMapping> mappingHolding(const void* address);

} // namespace vellumtide::test
