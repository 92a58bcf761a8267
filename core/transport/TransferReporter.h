#pragma once

// Internal to the library: the progress reports of one connection of the local receiver.

#include "transport/LocalReceiver.h"
#include "transport/TransferProgress.h"

#include <QTimer>

#include <chrono>

namespace vellumtide {

class TransferReporter final
{
public:
    // `options` must outlive the reporter, which lives on the receiver's thread.
    explicit TransferReporter(const LocalReceiverProgress& options);

    // The request's head was accepted with a body of `expectedBytes`: from here on it is
    // reported when it is large enough and anyone listens.
    void begin(TransferId id, qint64 expectedBytes, const QHostAddress& peer);
    // Bytes of the body read so far; reported at most once per interval. Bytes that come
    // too soon after a report are reported when the interval is over, so a pause of the
    // sender never hides what has come.
    void advance(qint64 receivedBytes);
    // The body is complete and decoded; the envelope is handed over next.
    void received();
    // The request ends without an envelope. Only the first ending is reported.
    void fail(TransferProgress::Failure failure);

    bool isActive() const { return m_active; }

private:
    void reportAdvance();
    void report(TransferProgress::Stage stage,
                TransferProgress::Failure failure = TransferProgress::Failure::peerGone);

    const LocalReceiverProgress& m_options;
    bool m_active = false;
    TransferId m_id = 0;
    qint64 m_expectedBytes = 0;
    QHostAddress m_peer;
    qint64 m_receivedBytes = 0;
    qint64 m_reportedBytes = 0;
    std::chrono::steady_clock::time_point m_lastReport{};
    QTimer m_trailing;
};

} // namespace vellumtide
