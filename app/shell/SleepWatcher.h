#pragma once

#include <QDBusConnection>
#include <QObject>

namespace vellumtide {

// Follows logind's PrepareForSleep signal: the machine is about to suspend or hibernate,
// or has just woken up. Nothing is inhibited; the program only catches up afterwards.
class SleepWatcher final : public QObject
{
    Q_OBJECT

public:
    // `bus` is the system bus, where logind lives. Without one, nothing is ever reported.
    explicit SleepWatcher(QDBusConnection bus, QObject* parent = nullptr);

    // Whether the bus took the subscription.
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void aboutToSleep();
    void resumed();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace vellumtide
