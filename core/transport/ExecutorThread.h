#pragma once

// Internal to the library: the serialized executor of a network client.

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <utility>

namespace vellumtide {

// One thread with its own event loop that owns one worker object. Work posted to the
// worker runs on that thread, one task at a time, in posting order; tasks interleave only
// where they wait for a signal or a timer, so the worker's state needs no lock.
class ExecutorThread final
{
public:
    // Moves `worker` (parentless and not yet used) onto a new thread and starts it.
    ExecutorThread(const QString& name, std::unique_ptr<QObject> worker);

    // Stops the event loop after the task in progress, destroys the worker on its own
    // thread and waits for the thread to end. Tasks still queued are dropped. Must not
    // run on the executor's own thread.
    ~ExecutorThread();

    ExecutorThread(const ExecutorThread&) = delete;
    ExecutorThread& operator=(const ExecutorThread&) = delete;

    template <typename Task> void post(Task&& task)
    {
        QMetaObject::invokeMethod(m_worker, std::forward<Task>(task), Qt::QueuedConnection);
    }

    // The worker's thread, for checks.
    const QThread* thread() const { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_worker;
};

} // namespace vellumtide
