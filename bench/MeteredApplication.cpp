#include "MeteredApplication.h"

#include <QThread>

namespace vellumtide::bench {

MeteredApplication::MeteredApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
    , m_mainThread(QThread::currentThread())
{}

bool MeteredApplication::notify(QObject* receiver, QEvent* event)
{
    if (QThread::currentThread() != m_mainThread)
        return QCoreApplication::notify(receiver, event);

    // Nested deliveries (an event sent from inside another) belong to the outer one.
    if (m_depth++ > 0) {
        const bool handled = QCoreApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }
    const int type = event->type();
    const char* receiverClass = receiver ? receiver->metaObject()->className() : "";
    const auto start = std::chrono::steady_clock::now();
    const bool handled = QCoreApplication::notify(receiver, event);
    const auto duration = std::chrono::steady_clock::now() - start;
    --m_depth;

    ++m_longest.events;
    if (duration > m_longest.duration) {
        m_longest.duration = duration;
        m_longest.type = type;
        m_longest.receiverClass = receiverClass;
    }
    return handled;
}

} // namespace vellumtide::bench
