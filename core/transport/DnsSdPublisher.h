#pragma once

// Internal to the library: one DNS-SD service advertised through avahi-daemon.

#include "transport/AvahiQtPoll.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <memory>
#include <optional>

namespace vellumtide {

struct DnsSdService
{
    QString name;
    QByteArray type;
    quint16 port = 0;
    QList<QPair<QByteArray, QByteArray>> txt;
};

// Lives on the thread whose event loop drives it. Keeps the service advertised across
// daemon restarts: when no daemon runs it waits, and publishes once one appears. A name
// taken by another host is replaced by Avahi's alternative name.
class DnsSdPublisher final : public QObject
{
    Q_OBJECT

public:
    explicit DnsSdPublisher(QObject* parent = nullptr);
    ~DnsSdPublisher() override;

    // Replaces whatever was advertised before.
    void publish(const DnsSdService& service);
    void withdraw();
    // Connects to the daemon anew and registers the service again, as after the machine
    // woke: the network and the daemon's view of it may have changed meanwhile.
    void announceAgain();

    // The instance name in use, which differs from the requested one after a collision.
    QString publishedName() const { return m_nameInUse; }

private:
    struct ClientDeleter
    {
        void operator()(AvahiClient* client) const;
    };
    struct GroupDeleter
    {
        void operator()(AvahiEntryGroup* group) const;
    };

    static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);

    void connectToDaemon();
    void registerService(AvahiClient* client);
    void renameAfterCollision();

    AvahiQtPoll m_poll;
    std::unique_ptr<AvahiClient, ClientDeleter> m_client;
    std::unique_ptr<AvahiEntryGroup, GroupDeleter> m_group;
    std::optional<DnsSdService> m_service;
    QString m_nameInUse;
    bool m_running = false;
};

} // namespace vellumtide
