#include "transport/RequestBuffer.h"

#include <QtGlobal>

#include <cstring>

namespace vellumtide {

void RequestBuffer::reserve(qsizetype total)
{
    if (total <= m_capacity)
        return;
    auto grown = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(total));
    if (m_size > 0)
        std::memcpy(grown.get(), m_data.get(), static_cast<std::size_t>(m_size));
    m_data = std::move(grown);
    m_capacity = total;
}

void RequestBuffer::ensureSpare(qsizetype more)
{
    if (spare() >= more)
        return;
    reserve(qMax(m_size + more, m_capacity * 2));
}

} // namespace vellumtide
