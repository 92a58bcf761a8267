/*
 * Finds the paired desktop on the local network through Avahi's simple-poll API. find creates a
 * poll, then a client, then a service browser, and every callback gets a pointer to one Search on
 * find's stack. onBrowsed starts a resolver for each new service; onResolved keeps the first one
 * whose TXT pairHash matches and stops the poll; failures of the client or browser record a
 * message and stop it too. find iterates the poll until a match, a failure or the deadline.
 * Resolvers are freed explicitly, and unique_ptr destruction order then frees the browser before
 * the client and the client before the poll.
 */
#include "DesktopBrowser.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>

#include <memory>
#include <optional>
#include <vector>

namespace vellumtide::phone {

namespace {

constexpr const char* serviceType = "_vellumtide._tcp";
constexpr const char* pairHashKey = "pairHash";

// These deleters let unique_ptr free each Avahi object. The order of the declarations in find
// decides the order in which they are freed.
struct PollDeleter
{
    void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter
{
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct BrowserDeleter
{
    void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
};
struct ResolverDeleter
{
    void operator()(AvahiServiceResolver* resolver) const { avahi_service_resolver_free(resolver); }
};

// What the callbacks share with the waiting loop.
struct Search
{
    // Compared byte for byte with the TXT value.
    QByteArray pairHash;
    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Keeps each resolver alive until it answers. They are all freed in find before the browser
    // and client go away.
    std::vector<std::unique_ptr<AvahiServiceResolver, ResolverDeleter>> resolvers;
    // Set only once: onResolved ignores anything that arrives after the first match.
    std::optional<DesktopAddress> found;
    std::optional<QString> failure;
};

// Returns the value bytes of a key=value TXT entry. It returns nullopt when the key is absent,
// when the entry cannot be split, or when the entry has no value. Both strings that Avahi
// allocated are freed before returning.
std::optional<QByteArray> txtValue(AvahiStringList* txt, const char* key)
{
    AvahiStringList* entry = avahi_string_list_find(txt, key);
    if (!entry)
        return std::nullopt;
    char* name = nullptr;
    char* value = nullptr;
    std::size_t size = 0;
    if (avahi_string_list_get_pair(entry, &name, &value, &size) < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    if (value)
        result = QByteArray(value, static_cast<qsizetype>(size));
    avahi_free(name);
    avahi_free(value);
    return result;
}

QString printableAddress(const AvahiAddress& address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, &address);
    QString host = QString::fromLatin1(text);
    // A link-local IPv6 address means nothing without the interface it was seen on.
    const bool linkLocal = address.proto == AVAHI_PROTO_INET6 &&
                           address.data.ipv6.address[0] == 0xfe &&
                           (address.data.ipv6.address[1] & 0xc0) == 0x80;
    char interfaceName[IF_NAMESIZE] = {};
    if (linkLocal && interface >= 0 &&
        if_indextoname(static_cast<unsigned>(interface), interfaceName))
        host += u'%' + QString::fromLatin1(interfaceName);
    return host;
}

void onResolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void* userdata)
{
    auto& search = *static_cast<Search*>(userdata);
    // Ignores failed resolutions and everything after the first match.
    if (event != AVAHI_RESOLVER_FOUND || !address || search.found)
        return;
    // A missing pairHash gives nullopt, which never equals the wanted hash, so such services are
    // skipped.
    if (txtValue(txt, pairHashKey) != search.pairHash)
        return;
    search.found =
        DesktopAddress{printableAddress(*address, interface), port, QString::fromUtf8(name)};
    // Stopping the poll makes the next avahi_simple_poll_iterate return nonzero, which ends the
    // loop in find.
    avahi_simple_poll_quit(search.poll);
}

void onBrowsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* userdata)
{
    auto& search = *static_cast<Search*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
        search.failure = QString::fromUtf8(avahi_strerror(avahi_client_errno(search.client)));
        avahi_simple_poll_quit(search.poll);
        return;
    }
    // Removals and "all for now" events are ignored, so the search keeps waiting until the
    // deadline even once every known service has been tried.
    if (event != AVAHI_BROWSER_NEW)
        return;
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(search.client, interface, protocol, name, type, domain,
                                   AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), onResolved, &search);
    // A resolver that cannot be created is skipped, and the other services are still tried.
    if (resolver)
        search.resolvers.emplace_back(resolver);
}

void onClientState(AvahiClient* client, AvahiClientState state, void* userdata)
{
    auto& search = *static_cast<Search*>(userdata);
    if (state == AVAHI_CLIENT_FAILURE) {
        search.failure = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
        avahi_simple_poll_quit(search.poll);
    }
}

// Every failure in this file maps to the same exit code, whatever the cause.
ToolError notFound(const QString& why)
{
    return ToolError{ExitCode::notFound, why};
}

} // namespace

Result<DesktopAddress, ToolError> DesktopBrowser::find(const QString& pairHash,
                                                       std::chrono::milliseconds timeout)
{
    // The deadline starts before any setup, so creating the client and browser counts against the
    // timeout.
    const QDeadlineTimer deadline(timeout);
    Search search;
    search.pairHash = pairHash.toUtf8();
    const std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
    if (!poll)
        return Unexpected{notFound(QStringLiteral("cannot start DNS-SD browsing"))};
    // Stored before the client exists, because its state callback reads search.poll to quit.
    search.poll = poll.get();

    int error = 0;
    const std::unique_ptr<AvahiClient, ClientDeleter> client(avahi_client_new(
        avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), onClientState, &search, &error));
    if (!client)
        return Unexpected{notFound(QStringLiteral("cannot browse the local network: %1 (is "
                                                  "avahi-daemon running?)")
                                       .arg(QString::fromUtf8(avahi_strerror(error))))};
    search.client = client.get();

    // Destroyed before the client, like the resolvers below.
    const std::unique_ptr<AvahiServiceBrowser, BrowserDeleter> browser(
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType,
                                  nullptr, AvahiLookupFlags(0), onBrowsed, &search));
    if (!browser)
        return Unexpected{notFound(
            QStringLiteral("cannot browse the local network: %1")
                .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client.get())))))};

    while (!search.found && !search.failure && !deadline.hasExpired()) {
        // Each wait is capped at one second, so the loop rechecks the deadline at least that
        // often. For example, 2,500 ms left gives a wait of 1,000 ms, and 300 ms left gives a wait
        // of 300 ms.
        const auto wait = static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000));
        // A nonzero result means the poll was asked to quit or failed, so the loop stops.
        if (avahi_simple_poll_iterate(poll.get(), wait) != 0)
            break;
    }
    // Resolvers are freed here, before the browser and client declared above are destroyed on
    // return.
    search.resolvers.clear();

    if (search.found)
        return *search.found;
    if (search.failure)
        return Unexpected{
            notFound(QStringLiteral("DNS-SD browsing failed: %1").arg(*search.failure))};
    // The timeout is shown in seconds; for example, 5000 ms prints as 5.
    return Unexpected{notFound(QStringLiteral("no desktop with pair hash %1 answered on the local "
                                              "network within %2 s")
                                   .arg(pairHash)
                                   .arg(static_cast<double>(timeout.count()) / 1000.0))};
}

} // namespace vellumtide::phone
