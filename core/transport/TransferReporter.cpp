#include "transport/TransferReporter.h"

namespace vellumtide {

TransferReporter::TransferReporter(const LocalReceiverProgress& options)
    : m_options(options)
{
    m_trailing.setSingleShot(true);
    // A coarse timer may fire early, and reports must keep their distance.
    m_trailing.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_trailing, &QTimer::timeout, [this] { reportAdvance(); });
}

void TransferReporter::begin(TransferId id, qint64 expectedBytes, const QHostAddress& peer)
{
    if (!m_options.onProgress || expectedBytes < m_options.minBodyBytes)
        return;
    m_active = true;
    m_id = id;
    m_expectedBytes = expectedBytes;
    m_peer = peer;
    m_lastReport = std::chrono::steady_clock::now();
    report(TransferProgress::Stage::started);
}

void TransferReporter::advance(qint64 receivedBytes)
{
    if (!m_active)
        return;
    m_receivedBytes = receivedBytes;
    if (!m_trailing.isActive())
        reportAdvance();
}

void TransferReporter::reportAdvance()
{
    if (!m_active || m_receivedBytes == m_reportedBytes)
        return;
    // One clock read per socket read: a few hundred per megabyte at most, far below the
    // cost of the read itself.
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - m_lastReport;
    if (since < m_options.advanceInterval) {
        m_trailing.start(
            std::chrono::ceil<std::chrono::milliseconds>(m_options.advanceInterval - since));
        return;
    }
    m_lastReport = now;
    m_reportedBytes = m_receivedBytes;
    report(TransferProgress::Stage::advanced);
}

void TransferReporter::received()
{
    if (!m_active)
        return;
    m_trailing.stop();
    m_receivedBytes = m_expectedBytes;
    report(TransferProgress::Stage::received);
    m_active = false;
}

void TransferReporter::fail(TransferProgress::Failure failure)
{
    if (!m_active)
        return;
    m_trailing.stop();
    report(TransferProgress::Stage::failed, failure);
    m_active = false;
}

void TransferReporter::report(TransferProgress::Stage stage, TransferProgress::Failure failure)
{
    m_options.onProgress(TransferProgress{.id = m_id,
                                          .stage = stage,
                                          .peer = m_peer,
                                          .receivedBytes = m_receivedBytes,
                                          .expectedBytes = m_expectedBytes,
                                          .failure = failure});
}

} // namespace vellumtide
