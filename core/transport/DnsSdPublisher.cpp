#include "transport/DnsSdPublisher.h"

#include "model/LogCategories.h"

#include <QTimer>

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace vellumtide {

namespace {

// DNS labels, and so service instance names, are at most 63 bytes.
constexpr qsizetype maxInstanceNameBytes = 63;

QByteArray instanceNameBytes(const QString& name)
{
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= maxInstanceNameBytes)
        return utf8;
    // Cut at a character boundary: continuation bytes look like 10xxxxxx.
    qsizetype end = maxInstanceNameBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return utf8;
}

struct StringListDeleter
{
    void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

} // namespace

void DnsSdPublisher::ClientDeleter::operator()(AvahiClient* client) const
{
    avahi_client_free(client);
}

void DnsSdPublisher::GroupDeleter::operator()(AvahiEntryGroup* group) const
{
    avahi_entry_group_free(group);
}

DnsSdPublisher::DnsSdPublisher(QObject* parent)
    : QObject(parent)
{
    connectToDaemon();
}

DnsSdPublisher::~DnsSdPublisher()
{
    m_group.reset(); // belongs to the client, so it goes first
    m_client.reset();
}

void DnsSdPublisher::publish(const DnsSdService& service)
{
    m_service = service;
    m_nameInUse = QString::fromUtf8(instanceNameBytes(service.name));
    if (m_client && m_running)
        registerService(m_client.get());
}

void DnsSdPublisher::withdraw()
{
    m_service.reset();
    m_nameInUse.clear();
    if (m_group)
        avahi_entry_group_reset(m_group.get());
}

void DnsSdPublisher::announceAgain()
{
    if (m_service)
        connectToDaemon();
}

void DnsSdPublisher::connectToDaemon()
{
    m_group.reset();
    m_client.reset();
    m_running = false;
    int error = 0;
    // Without a daemon the client waits in the connecting state instead of failing.
    m_client.reset(
        avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL, &onClientState, this, &error));
}

void DnsSdPublisher::onClientState(AvahiClient* client, AvahiClientState state, void* context)
{
    auto* self = static_cast<DnsSdPublisher*>(context);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        self->m_running = true;
        if (self->m_service)
            self->registerService(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)established; records go up again once running.
        self->m_running = false;
        if (self->m_group)
            avahi_entry_group_reset(self->m_group.get());
        break;
    case AVAHI_CLIENT_FAILURE:
        self->m_running = false;
        qCWarning(lcDnsSd, "the DNS-SD client failed: %s",
                  avahi_strerror(avahi_client_errno(client)));
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away. The client is dead; replace it once this callback
            // has returned, and wait for the daemon to come back.
            QTimer::singleShot(0, self, [self] { self->connectToDaemon(); });
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        // Waiting for a daemon; records made with an earlier connection are gone.
        self->m_running = false;
        self->m_group.reset();
        break;
    }
}

void DnsSdPublisher::onGroupState(AvahiEntryGroup*, AvahiEntryGroupState state, void* context)
{
    auto* self = static_cast<DnsSdPublisher*>(context);
    if (state == AVAHI_ENTRY_GROUP_FAILURE)
        qCWarning(lcDnsSd, "the DNS-SD service could not be published");
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Leave the callback before touching the group again.
        QTimer::singleShot(0, self, [self] { self->renameAfterCollision(); });
    }
}

void DnsSdPublisher::renameAfterCollision()
{
    if (!m_service || !m_client || !m_running)
        return;
    const QByteArray current = m_nameInUse.toUtf8();
    char* alternative = avahi_alternative_service_name(current.constData());
    m_nameInUse = QString::fromUtf8(alternative);
    avahi_free(alternative);
    registerService(m_client.get());
}

void DnsSdPublisher::registerService(AvahiClient* client)
{
    if (!m_group) {
        m_group.reset(avahi_entry_group_new(client, &onGroupState, this));
        if (!m_group)
            return;
    } else {
        avahi_entry_group_reset(m_group.get());
    }

    std::unique_ptr<AvahiStringList, StringListDeleter> txt;
    for (const auto& [key, value] : m_service->txt) {
        txt.reset(avahi_string_list_add_pair_arbitrary(
            txt.release(), key.constData(), reinterpret_cast<const uint8_t*>(value.constData()),
            static_cast<size_t>(value.size())));
    }

    // A name already taken locally is renamed at once; a clash on the network arrives
    // later through the group's state.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = instanceNameBytes(m_nameInUse);
        const int result = avahi_entry_group_add_service_strlst(
            m_group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            name.constData(), m_service->type.constData(), nullptr, nullptr, m_service->port,
            txt.get());
        if (result == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name.constData());
            m_nameInUse = QString::fromUtf8(alternative);
            avahi_free(alternative);
            continue;
        }
        if (result != AVAHI_OK) {
            qCWarning(lcDnsSd, "the DNS-SD service was refused: %s", avahi_strerror(result));
        } else if (const int committed = avahi_entry_group_commit(m_group.get());
                   committed != AVAHI_OK) {
            qCWarning(lcDnsSd, "the DNS-SD service could not be committed: %s",
                      avahi_strerror(committed));
        }
        return;
    }
    qCWarning(lcDnsSd, "no free DNS-SD service name was found");
}

} // namespace vellumtide
