#pragma once

// Internal to the library: the bytes of one request, read straight from the socket into
// spare room at the end.

#include <QByteArrayView>

#include <cstddef>
#include <memory>

namespace vellumtide {

class RequestBuffer final
{
public:
    qsizetype size() const { return m_size; }
    qsizetype spare() const { return m_capacity - m_size; }
    QByteArrayView view() const { return {m_data.get(), m_size}; }
    const char* data() const { return m_data.get(); }

    // Makes room for at least `total` bytes in all; existing bytes are kept.
    void reserve(qsizetype total);
    // Room for `more` bytes beyond the current size, growing geometrically so that a
    // request read in many small pieces is copied O(1) times per byte.
    void ensureSpare(qsizetype more);

    char* writePointer() { return m_data.get() + m_size; }
    void commit(qsizetype written) { m_size += written; }

private:
    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

} // namespace vellumtide
