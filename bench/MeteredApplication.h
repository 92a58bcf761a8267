#pragma once

// The benchmark's application object, which also measures how long the main thread is busy.
//
// Every event Qt delivers on any thread passes through QCoreApplication::notify: queued
// invocations, timers, socket notifiers, posted events, window-system events. Timing the
// outermost notify on the main thread therefore measures each uninterrupted piece of work
// there, without polling and whatever the event dispatcher (glib or Qt's own). The longest
// one is how long a click or a repaint would have waited at worst. Work between events is
// Qt's own bookkeeping, microseconds. The time is wall time: if the system takes the CPU
// away from the main thread in the middle of an event, that counts too, as it does for a
// user.

#include <QCoreApplication>

#include <chrono>

namespace vellumtide::bench {

class MeteredApplication final : public QCoreApplication
{
public:
    struct LongestEvent
    {
        std::chrono::nanoseconds duration{0};
        int type = 0;                   // QEvent::Type
        const char* receiverClass = ""; // a static string of the meta-object system
        qint64 events = 0;              // events timed since the reset
    };

    MeteredApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Starts a new measuring window. Main thread only.
    void resetMeter() { m_longest = {}; }
    LongestEvent longestEvent() const { return m_longest; }

private:
    QThread* const m_mainThread;
    int m_depth = 0;
    LongestEvent m_longest;
};

} // namespace vellumtide::bench
