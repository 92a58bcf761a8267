#include "transport/RequestBuffer.h"

#include <QtGlobal>

namespace vellumtide {

qsizetype RequestBuffer::spare() const
{
    // data_ptr() has no const overload; it is only read here.
    return const_cast<QByteArray&>(m_bytes).data_ptr().freeSpaceAtEnd(); // NOLINT
}

void RequestBuffer::reserve(qsizetype total)
{
    if (total > size() + spare())
        m_bytes.reserve(total);
}

} // namespace vellumtide
