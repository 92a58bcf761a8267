#pragma once

// The benchmark's application object for the program's widgets: a QApplication whose
// main-thread events are timed by an EventMeter, with a hook that sees each outermost delivery
// once it has been handled. Needs a display.

#include "EventMeter.h"

#include <QApplication>

#include <chrono>
#include <functional>

namespace vellumtide::bench {

class MeteredWidgetApplication final : public QApplication
{
public:
    MeteredWidgetApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    EventMeter& meter() { return m_meter; }

    // The main thread's CPU time so far, and the most any outermost event on it used since
    // resetLongestCpu(): unlike the meter's wall time, neither counts time the thread spent
    // waiting for a core or for another thread or process.
    static std::chrono::nanoseconds threadCpuTime();
    std::chrono::nanoseconds longestCpu() const { return m_longestCpu; }
    void resetLongestCpu() { m_longestCpu = {}; }

    // Called on the main thread after every outermost delivery there, once it is done: a
    // paint sent from inside a window's expose event has reached the screen only then.
    void setAfterDelivery(std::function<void(QObject*, QEvent::Type)> hook)
    {
        m_afterDelivery = std::move(hook);
    }

private:
    EventMeter m_meter;
    std::function<void(QObject*, QEvent::Type)> m_afterDelivery;
    int m_depth = 0;
    std::chrono::nanoseconds m_longestCpu{0};
};

} // namespace vellumtide::bench
