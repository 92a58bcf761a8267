#include "EventMeter.h"

namespace vellumtide::bench {

EventMeter::EventMeter()
    : m_mainThread(QThread::currentThread())
{}

void EventMeter::record(std::chrono::nanoseconds duration, int type, const char* receiverClass)
{
    ++m_longest.events;
    if (duration > m_longest.duration) {
        m_longest.duration = duration;
        m_longest.type = type;
        m_longest.receiverClass = receiverClass;
    }
}

} // namespace vellumtide::bench
