#include "MeteredGuiApplication.h"

namespace vellumtide::bench {

MeteredGuiApplication::MeteredGuiApplication(int& argc, char** argv)
    : QGuiApplication(argc, argv)
{}

bool MeteredGuiApplication::notify(QObject* receiver, QEvent* event)
{
    return m_meter.deliver(receiver, event,
                           [this](QObject* r, QEvent* e) { return QGuiApplication::notify(r, e); });
}

} // namespace vellumtide::bench
