#include "support/TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace vellumtide::test {

namespace {

const auto serviceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const auto objectPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

TrayWatcher::TrayWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_serving =
        bus.isConnected() &&
        bus.registerObject(objectPath, this,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                               QDBusConnection::ExportAllProperties) &&
        bus.registerService(serviceName);
}

TrayWatcher::~TrayWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(serviceName);
    bus.unregisterObject(objectPath);
}

void TrayWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // Items may give their bus name or only an object path on the caller's connection.
    QString name = service;
    if (name.startsWith(u'/') && calledFromDBus())
        name = message().service();
    m_items.append(name);
    Q_EMIT StatusNotifierItemRegistered(name);
}

void TrayWatcher::RegisterStatusNotifierHost(const QString&)
{
    Q_EMIT StatusNotifierHostRegistered();
}

} // namespace vellumtide::test
