#include "transport/ExecutorThread.h"

namespace vellumtide {

ExecutorThread::ExecutorThread(const QString& name, std::unique_ptr<QObject> worker)
    : m_worker(worker.release())
{
    m_thread.setObjectName(name);
    m_worker->moveToThread(&m_thread);
    // The finishing thread runs deferred deletions itself, so the worker and the network
    // objects it made die on the thread they belong to.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ExecutorThread::~ExecutorThread()
{
    Q_ASSERT(QThread::currentThread() != &m_thread);
    m_thread.quit();
    m_thread.wait();
}

} // namespace vellumtide
