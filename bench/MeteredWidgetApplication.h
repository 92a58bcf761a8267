#pragma once

// The benchmark's application object for the program's widgets: a QApplication whose
// main-thread events are timed by an EventMeter, with a hook that sees each outermost delivery
// once it has been handled. Needs a display.

#include "EventMeter.h"

#include <QApplication>

#include <functional>

namespace vellumtide::bench {

class MeteredWidgetApplication final : public QApplication
{
public:
    MeteredWidgetApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    EventMeter& meter() { return m_meter; }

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
};

} // namespace vellumtide::bench
