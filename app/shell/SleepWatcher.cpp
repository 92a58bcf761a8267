/*
 * Subscribes to logind's PrepareForSleep and turns its argument into aboutToSleep (true) or
 * resumed (false).
 */
#include "shell/SleepWatcher.h"

#include "shell/ShellLogging.h"

namespace vellumtide {

SleepWatcher::SleepWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    if (!bus.isConnected()) {
        qCInfo(lcShell) << "no system bus: waking from sleep goes unnoticed";
        return;
    }
    // QDBusConnection::connect takes the slot as a SLOT() string and returns false when the
    // subscription fails, which leaves m_watching false.
    m_watching = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        Q_EMIT aboutToSleep();
        return;
    }
    qCInfo(lcShell) << "the machine woke from sleep";
    Q_EMIT resumed();
}

} // namespace vellumtide
