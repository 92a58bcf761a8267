#include "MeteredWidgetApplication.h"

namespace vellumtide::bench {

MeteredWidgetApplication::MeteredWidgetApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{}

bool MeteredWidgetApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool handled = m_meter.deliver(
        receiver, event, [this](QObject* r, QEvent* e) { return QApplication::notify(r, e); });
    if (m_afterDelivery && QThread::currentThread() == thread())
        m_afterDelivery(receiver, type);
    return handled;
}

} // namespace vellumtide::bench
