#include "transport/RequestBuffer.h"

#include "transport/RequestBufferPool.h"

#include <QtGlobal>

namespace vellumtide {

qsizetype RequestBuffer::spare() const
{
    // data_ptr() has no const overload; it is only read here.
    return const_cast<QByteArray&>(m_bytes).data_ptr().freeSpaceAtEnd(); // NOLINT
}

void RequestBuffer::reserve(qsizetype total, RequestBufferPool* pool)
{
    if (total <= size() + spare())
        return;
    if (pool == nullptr || total < pool->settings().smallestKept) {
        m_bytes.reserve(total);
        return;
    }
    QByteArray room = pool->take(total);
    room.append(m_bytes);
    m_bytes = std::move(room);
}

} // namespace vellumtide
