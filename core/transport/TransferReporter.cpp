#include "transport/TransferReporter.h"

namespace vellumtide {

TransferReporter::TransferReporter(const LocalReceiverProgress& options)
    : m_options(options)
{}

void TransferReporter::begin(TransferId id, qint64 expectedBytes)
{
    if (!m_options.onProgress || expectedBytes < m_options.minBodyBytes)
        return;
    m_active = true;
    m_id = id;
    m_expectedBytes = expectedBytes;
    m_lastReport = std::chrono::steady_clock::now();
    report(TransferProgress::Stage::started);
}

void TransferReporter::advance(qint64 receivedBytes)
{
    if (!m_active)
        return;
    m_receivedBytes = receivedBytes;
    // One clock read per socket read: a few hundred per megabyte at most, far below the
    // cost of the read itself.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastReport < m_options.advanceInterval)
        return;
    m_lastReport = now;
    report(TransferProgress::Stage::advanced);
}

void TransferReporter::received()
{
    if (!m_active)
        return;
    m_receivedBytes = m_expectedBytes;
    report(TransferProgress::Stage::received);
    m_active = false;
}

void TransferReporter::fail(TransferProgress::Failure failure)
{
    if (!m_active)
        return;
    report(TransferProgress::Stage::failed, failure);
    m_active = false;
}

void TransferReporter::report(TransferProgress::Stage stage, TransferProgress::Failure failure)
{
    m_options.onProgress(TransferProgress{.id = m_id,
                                          .stage = stage,
                                          .receivedBytes = m_receivedBytes,
                                          .expectedBytes = m_expectedBytes,
                                          .failure = failure});
}

} // namespace vellumtide
