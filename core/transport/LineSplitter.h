#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class QIODevice;

namespace vellumtide {

// Splits a byte stream into text lines ended by LF, CR LF or CR; the line ends are not
// part of the lines. A line is handed out as soon as its end has arrived, even when a LF
// that belongs to a CR is still to come. Every byte is scanned once and the buffer grows
// geometrically, so a line of megabytes arriving in small pieces costs linear time.
class LineSplitter final
{
public:
    void append(QByteArrayView bytes);
    // Appends whatever `device` has ready; returns the number of bytes read.
    qint64 appendAvailable(QIODevice& device);

    // The next complete line, or nothing until more bytes arrive. The view stays valid
    // until the next call of append(), appendAvailable() or clear().
    std::optional<QByteArrayView> nextLine();

    // At the end of the stream: the last line when it had no line end.
    std::optional<QByteArrayView> takeRest();

    // Bytes received and not yet handed out: the unfinished line, and any complete lines
    // still to be taken.
    qsizetype pendingBytes() const { return m_buffer.size() - m_start; }
    // Bytes the buffer holds on to, used or not.
    qsizetype heldBytes() const { return m_buffer.capacity(); }

    // Forgets everything and lets the buffer go.
    void clear();

private:
    void compact();

    QByteArray m_buffer;
    qsizetype m_start = 0;       // first byte not yet handed out
    qsizetype m_scanned = 0;     // bytes before this hold no line end
    bool m_skipLineFeed = false; // a CR ended the last line; a LF right after is its part
};

} // namespace vellumtide
