#pragma once

// A status-notifier watcher with a host behind it on the session bus, as swaybar and
// Plasma's panel run: tray icons made while it is there register their items with it
// instead of looking for an X11 tray.

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vellumtide::test {

class TrayWatcher final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Takes the watcher's name on the session bus; isServing() says whether that worked.
    TrayWatcher();
    ~TrayWatcher() override;
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    bool isServing() const { return m_serving; }
    // The bus names of the items registered so far, in order.
    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    bool m_serving = false;
    QStringList m_items;
};

} // namespace vellumtide::test
