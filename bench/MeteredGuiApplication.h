#pragma once

// The benchmark's application object for targets that use the clipboard (the coordinator):
// a QGuiApplication whose main-thread events, window-system events included, are timed by
// an EventMeter. Needs a display (DISPLAY with QT_QPA_PLATFORM=xcb, or
// QT_QPA_PLATFORM=offscreen).

#include "EventMeter.h"

#include <QGuiApplication>

namespace vellumtide::bench {

class MeteredGuiApplication final : public QGuiApplication
{
public:
    MeteredGuiApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    EventMeter& meter() { return m_meter; }

private:
    EventMeter m_meter;
};

} // namespace vellumtide::bench
