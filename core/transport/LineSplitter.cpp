#include "transport/LineSplitter.h"

#include <QIODevice>

#include <algorithm>

namespace vellumtide {

namespace {

// Buffers up to this size are kept for the next lines; larger ones are given back.
constexpr qsizetype shrinkAboveBytes = 1024 * 1024;

} // namespace

void LineSplitter::append(QByteArrayView bytes)
{
    compact();
    m_buffer.append(bytes);
}

qint64 LineSplitter::appendAvailable(QIODevice& device)
{
    const qint64 available = device.bytesAvailable();
    if (available <= 0)
        return 0;
    compact();
    const qsizetype oldSize = m_buffer.size();
    m_buffer.resize(oldSize + static_cast<qsizetype>(available));
    const qint64 read = device.read(m_buffer.data() + oldSize, available);
    m_buffer.resize(oldSize + static_cast<qsizetype>(std::max<qint64>(read, 0)));
    return std::max<qint64>(read, 0);
}

std::optional<QByteArrayView> LineSplitter::nextLine()
{
    const qsizetype size = m_buffer.size();
    if (m_skipLineFeed && m_start < size) {
        if (m_buffer.at(m_start) == '\n')
            ++m_start;
        m_skipLineFeed = false;
    }
    const char* const data = m_buffer.constData();
    const char* const end = data + size;
    const char* const lineEnd = std::find_if(data + std::max(m_scanned, m_start), end,
                                             [](char c) { return c == '\n' || c == '\r'; });
    if (lineEnd == end) {
        m_scanned = size;
        return std::nullopt;
    }
    const QByteArrayView line(data + m_start, lineEnd - (data + m_start));
    qsizetype next = (lineEnd - data) + 1;
    if (*lineEnd == '\r') {
        if (next == size)
            m_skipLineFeed = true;
        else if (data[next] == '\n')
            ++next;
    }
    m_start = next;
    m_scanned = next;
    return line;
}

std::optional<QByteArrayView> LineSplitter::takeRest()
{
    if (m_start >= m_buffer.size())
        return std::nullopt;
    const QByteArrayView rest(m_buffer.constData() + m_start, m_buffer.size() - m_start);
    m_start = m_buffer.size();
    m_scanned = m_start;
    return rest;
}

void LineSplitter::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
    m_skipLineFeed = false;
}

void LineSplitter::compact()
{
    // Dropping handed-out bytes only once they are at least half the buffer keeps the
    // cost of moving the rest linear overall.
    if (m_start == 0 || m_start < m_buffer.size() - m_start)
        return;
    const qsizetype rest = m_buffer.size() - m_start;
    if (m_buffer.capacity() > shrinkAboveBytes && rest < m_buffer.capacity() / 4) {
        // After a long line the rest moves to a buffer of its own size, so that memory
        // taken by one large event goes back once the event is handled.
        m_buffer = QByteArray(m_buffer.constData() + m_start, rest);
    } else {
        m_buffer.remove(0, m_start);
    }
    m_scanned -= m_start;
    m_start = 0;
}

} // namespace vellumtide
