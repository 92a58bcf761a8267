#pragma once

// Internal to the library: the bytes of one request, read straight from the socket into
// spare room at the end, and handed over whole once the request is complete.

#include <QByteArray>
#include <QByteArrayView>

namespace vellumtide {

class RequestBufferPool;

class RequestBuffer final
{
public:
    qsizetype size() const { return m_bytes.size(); }
    QByteArrayView view() const { return m_bytes; }

    // Makes room for at least `total` bytes in all; existing bytes are kept. Large room is
    // taken from `pool` when there is one.
    void reserve(qsizetype total, RequestBufferPool* pool = nullptr);
    // Room the buffer already has behind its last byte.
    qsizetype spare() const;

    // Appends up to `most` bytes from `read(destination, count)`, which returns how many it
    // wrote or a negative value; returns what `read` returned. Needs spare() >= most.
    template <typename ReadFn> qsizetype appendFrom(qsizetype most, ReadFn&& read)
    {
        const qsizetype before = m_bytes.size();
        m_bytes.resize(before + most); // within capacity: neither moved nor initialised
        const qsizetype got = read(m_bytes.data() + before, most);
        m_bytes.resize(before + (got > 0 ? got : 0));
        return got;
    }

    // The bytes, with their spare room; the buffer is empty afterwards.
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

} // namespace vellumtide
