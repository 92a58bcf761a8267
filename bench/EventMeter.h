#pragma once

// Measures how long the main thread is busy with each event it delivers.
//
// Every event Qt delivers on any thread passes through QCoreApplication::notify: queued
// invocations, timers, socket notifiers, posted events, window-system events. The
// benchmark's application classes (MeteredCoreApplication, MeteredGuiApplication) route
// their notify through deliver(), which times each outermost delivery on the main thread,
// without polling and whatever the event dispatcher (glib or Qt's own). The longest one is
// how long a click or a repaint would have waited at worst. Work between events is Qt's own
// bookkeeping, microseconds. The time is wall time: if the system takes the CPU away from
// the main thread in the middle of an event, that counts too, as it does for a user.

#include <QEvent>
#include <QObject>
#include <QThread>

#include <chrono>

namespace vellumtide::bench {

class EventMeter final
{
public:
    struct LongestEvent
    {
        std::chrono::nanoseconds duration{0};
        int type = 0;                   // QEvent::Type
        const char* receiverClass = ""; // a static string of the meta-object system
        qint64 events = 0;              // events timed since the reset
    };

    // Construct on the main thread, with the application object.
    EventMeter();

    // Delivers `event` through `notify` (the base class's notify), timing it when it is an
    // outermost delivery on the main thread.
    template <typename Notify> bool deliver(QObject* receiver, QEvent* event, Notify notify)
    {
        if (QThread::currentThread() != m_mainThread)
            return notify(receiver, event);
        // Nested deliveries (an event sent from inside another) belong to the outer one.
        if (m_depth++ > 0) {
            const bool handled = notify(receiver, event);
            --m_depth;
            return handled;
        }
        const int type = event->type();
        const char* receiverClass = receiver ? receiver->metaObject()->className() : "";
        const auto start = std::chrono::steady_clock::now();
        const bool handled = notify(receiver, event);
        record(std::chrono::steady_clock::now() - start, type, receiverClass);
        --m_depth;
        return handled;
    }

    // Starts a new measuring window. Main thread only.
    void reset() { m_longest = {}; }
    LongestEvent longestEvent() const { return m_longest; }

private:
    void record(std::chrono::nanoseconds duration, int type, const char* receiverClass);

    QThread* const m_mainThread;
    int m_depth = 0;
    LongestEvent m_longest;
};

} // namespace vellumtide::bench
