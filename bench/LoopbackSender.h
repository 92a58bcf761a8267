#pragma once

// The phone's side of a local handoff: one HTTP POST over a loopback TCP connection whose
// body is an envelope file with a fresh id spliced in.

#include "EnvelopeFile.h"
#include "HandoffTarget.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vellumtide::bench {

struct SendReport
{
    // Just before the first byte of the request was written on the socket.
    Clock::time_point firstByte;
    // Header and body.
    qint64 requestBytes = 0;
    // The status line of the answer ("HTTP/1.1 200 OK"); empty if none came.
    QByteArray statusLine;
};

class LoopbackSender final
{
public:
    LoopbackSender() = delete;

    // Connects to 127.0.0.1:`port`, writes the request (the header and the id from memory,
    // the rest of the body straight from the file's page cache with sendfile), then reads
    // the answer until the peer closes. Blocks; meant for a thread of its own.
    static Result<SendReport, QString> send(quint16 port, const EnvelopeFile& envelope,
                                            QByteArrayView id);
};

} // namespace vellumtide::bench
