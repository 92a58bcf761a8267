#include "support/SendAndAwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vellumtide::devkit {

bool awaitEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
    deadline.start(timeout);
    while (!done()) {
        if (expired) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void wakeMainThread()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application, [] {}, Qt::QueuedConnection);
    }
}

} // namespace vellumtide::devkit
