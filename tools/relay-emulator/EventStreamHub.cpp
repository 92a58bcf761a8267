#include "EventStreamHub.h"

#include <algorithm>

namespace vellumtide::emulator {

EventStreamHub::EventStreamHub(const JsonTree& tree, const TokenRegistry& tokens,
                               std::chrono::milliseconds keepAliveInterval, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
    , m_tokens(tokens)
    , m_keepAliveInterval(keepAliveInterval)
{}

EventStreamHub::~EventStreamHub() = default;

void EventStreamHub::open(HttpConnection& connection, const DatabasePath& location,
                          const QString& idToken)
{
    connection.beginEventStream();
    auto stream = std::make_unique<EventStream>(connection, location, idToken, m_keepAliveInterval);
    EventStream* raw = stream.get();
    // Removal waits for the event loop so that no loop over the streams is cut short.
    connect(raw, &EventStream::closed, this, &EventStreamHub::reap, Qt::QueuedConnection);
    connect(raw, &EventStream::expiryCheckDue, this, [this, raw] { checkExpiry(raw); });
    m_streams.push_back(std::move(stream));
    raw->sendPut(QStringLiteral("/"), m_tree.toJson(location));
    raw->scheduleExpiryCheck(m_tokens.remaining(idToken));
}

EventStreamHub::PendingChange EventStreamHub::prepare(const DatabasePath& written) const
{
    PendingChange pending;
    for (const auto& stream : m_streams) {
        if (stream->isOpen() && written.isStrictAncestorOf(stream->location())) {
            pending.m_before.emplace_back(stream.get(), m_tree.toJson(stream->location()));
        }
    }
    return pending;
}

void EventStreamHub::publishSet(const PendingChange& pending, const DatabasePath& written,
                                QByteArrayView valueJson)
{
    for (const auto& stream : m_streams) {
        if (!stream->isOpen()) {
            continue;
        }
        if (stream->location().isAncestorOrSelfOf(written)) {
            stream->sendPut(stream->location().relativeText(written), valueJson);
        } else if (written.isStrictAncestorOf(stream->location())) {
            sendWholeIfChanged(pending, stream.get());
        }
    }
}

void EventStreamHub::publishUpdate(const PendingChange& pending, const DatabasePath& written,
                                   const UpdateEntries& entries, QByteArrayView patchJson)
{
    for (const auto& stream : m_streams) {
        if (!stream->isOpen()) {
            continue;
        }
        const DatabasePath& followed = stream->location();
        if (followed.isAncestorOrSelfOf(written)) {
            stream->sendPatch(followed.relativeText(written), patchJson);
            continue;
        }
        if (!written.isStrictAncestorOf(followed)) {
            continue;
        }
        // The update starts above the followed location: each entry that lands strictly
        // inside it is a put there; one that covers it replaces the whole value.
        const bool coversFollowed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
            return written.joined(e.first).isAncestorOrSelfOf(followed);
        });
        if (coversFollowed) {
            sendWholeIfChanged(pending, stream.get());
            continue;
        }
        for (const auto& [relative, json] : entries) {
            const DatabasePath target = written.joined(relative);
            if (followed.isStrictAncestorOf(target)) {
                stream->sendPut(followed.relativeText(target), json);
            }
        }
    }
}

void EventStreamHub::sendWholeIfChanged(const PendingChange& pending, EventStream* stream)
{
    QByteArray now = m_tree.toJson(stream->location());
    const auto before = std::find_if(pending.m_before.begin(), pending.m_before.end(),
                                     [stream](const auto& entry) { return entry.first == stream; });
    if (before != pending.m_before.end() && before->second == now) {
        return;
    }
    stream->sendPut(QStringLiteral("/"), now);
}

void EventStreamHub::revokeExpired()
{
    for (const auto& stream : m_streams) {
        if (stream->isOpen() &&
            m_tokens.state(stream->idToken()) != TokenRegistry::TokenState::valid) {
            stream->revokeAuth();
        }
    }
}

void EventStreamHub::closeAll()
{
    for (const auto& stream : m_streams) {
        stream->close();
    }
}

int EventStreamHub::openCount() const
{
    return static_cast<int>(std::count_if(m_streams.begin(), m_streams.end(),
                                          [](const auto& stream) { return stream->isOpen(); }));
}

void EventStreamHub::checkExpiry(EventStream* stream)
{
    if (!stream->isOpen()) {
        return;
    }
    if (m_tokens.state(stream->idToken()) != TokenRegistry::TokenState::valid) {
        stream->revokeAuth();
        return;
    }
    stream->scheduleExpiryCheck(m_tokens.remaining(stream->idToken()));
}

void EventStreamHub::reap()
{
    std::erase_if(m_streams, [](const auto& stream) { return !stream->isOpen(); });
}

} // namespace vellumtide::emulator
