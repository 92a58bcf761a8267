#include "MeteredWidgetApplication.h"

#include <ctime>

namespace vellumtide::bench {

MeteredWidgetApplication::MeteredWidgetApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{}

bool MeteredWidgetApplication::notify(QObject* receiver, QEvent* event)
{
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    const QEvent::Type type = event->type();
    const std::chrono::nanoseconds cpuStart =
        m_depth == 0 ? threadCpuTime() : std::chrono::nanoseconds{};
    ++m_depth;
    const bool handled = m_meter.deliver(
        receiver, event, [this](QObject* r, QEvent* e) { return QApplication::notify(r, e); });
    --m_depth;
    if (m_depth == 0) {
        m_longestCpu = std::max(m_longestCpu, threadCpuTime() - cpuStart);
        if (m_afterDelivery)
            m_afterDelivery(receiver, type);
    }
    return handled;
}

std::chrono::nanoseconds MeteredWidgetApplication::threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace vellumtide::bench
