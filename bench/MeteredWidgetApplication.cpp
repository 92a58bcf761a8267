#include "MeteredWidgetApplication.h"

namespace vellumtide::bench {

MeteredWidgetApplication::MeteredWidgetApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{}

bool MeteredWidgetApplication::notify(QObject* receiver, QEvent* event)
{
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    const QEvent::Type type = event->type();
    ++m_depth;
    const bool handled = m_meter.deliver(
        receiver, event, [this](QObject* r, QEvent* e) { return QApplication::notify(r, e); });
    --m_depth;
    if (m_afterDelivery && m_depth == 0)
        m_afterDelivery(receiver, type);
    return handled;
}

} // namespace vellumtide::bench
