/*
 * Sends one asynchronous Properties.Get for IsStatusNotifierHostRegistered to the watcher and
 * reports the result through answered. Both branches of ask() emit from the event loop, never from
 * inside the call itself.
 */
#include "shell/StatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

namespace vellumtide {

namespace {

const auto watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const auto watcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierHost::StatusNotifierHost(QObject* parent)
    : QObject(parent)
{}

void StatusNotifierHost::ask()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // A zero timer delays the answer, so it arrives the same way as a real reply.
        QTimer::singleShot(0, this, [this] { Q_EMIT answered(false); });
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Get takes the interface name and then the property; the watcher's interface shares its name
    // with its service.
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // deleteLater frees this watcher once the slot returns; each ask() creates a new
                // one.
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // An error reply, as when nothing owns the watcher name, counts as no host.
                Q_EMIT answered(!reply.isError() && reply.value().variant().toBool());
            });
}

} // namespace vellumtide
