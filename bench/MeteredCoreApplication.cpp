#include "MeteredCoreApplication.h"

namespace vellumtide::bench {

MeteredCoreApplication::MeteredCoreApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{}

bool MeteredCoreApplication::notify(QObject* receiver, QEvent* event)
{
    return m_meter.deliver(
        receiver, event, [this](QObject* r, QEvent* e) { return QCoreApplication::notify(r, e); });
}

} // namespace vellumtide::bench
