#pragma once

// The benchmark's application object for targets without a display: a QCoreApplication
// whose main-thread events are timed by an EventMeter.

#include "EventMeter.h"

#include <QCoreApplication>

namespace vellumtide::bench {

class MeteredCoreApplication final : public QCoreApplication
{
public:
    MeteredCoreApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    EventMeter& meter() { return m_meter; }

private:
    EventMeter m_meter;
};

} // namespace vellumtide::bench
