#pragma once

#include "DatabasePath.h"
#include "EventStream.h"
#include "JsonTree.h"
#include "TokenRegistry.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::emulator {

// The open event streams and what each of them must hear about a write.
//
// A write is announced in two steps around the change of the tree: prepare() notes the
// current value of every followed location below the written one, publish…() then sends
//   - to streams at or above the written location: a put (or patch) whose path is the
//     written location relative to the followed one, carrying the written value;
//   - to streams below it: a put at "/" with their new value, when it changed.
// Streams whose token expires get auth_revoked and end. Reads the tree and the tokens,
// owns the streams; single-threaded.
class EventStreamHub final : public QObject
{
    Q_OBJECT

public:
    // The value of an update below its location, as (relative path, compact JSON).
    using UpdateEntries = std::vector<std::pair<DatabasePath, QByteArray>>;

    class PendingChange
    {
    private:
        friend class EventStreamHub;
        std::vector<std::pair<QPointer<EventStream>, QByteArray>> m_before;
    };

    EventStreamHub(const JsonTree& tree, const TokenRegistry& tokens,
                   std::chrono::milliseconds keepAliveInterval, QObject* parent = nullptr);
    ~EventStreamHub() override;

    // Turns the connection into a stream of `location` and sends the initial put at "/".
    void open(HttpConnection& connection, const DatabasePath& location, const QString& idToken);

    PendingChange prepare(const DatabasePath& written) const;
    void publishSet(const PendingChange& pending, const DatabasePath& written,
                    QByteArrayView valueJson);
    void publishUpdate(const PendingChange& pending, const DatabasePath& written,
                       const UpdateEntries& entries, QByteArrayView patchJson);

    // Sends auth_revoked to every stream whose token is no longer valid, and ends it.
    void revokeExpired();
    // Ends every stream cleanly.
    void closeAll();
    int openCount() const;

private:
    void checkExpiry(EventStream* stream);
    void reap();
    void sendWholeIfChanged(const PendingChange& pending, EventStream* stream);

    const JsonTree& m_tree;
    const TokenRegistry& m_tokens;
    std::chrono::milliseconds m_keepAliveInterval;
    std::vector<std::unique_ptr<EventStream>> m_streams;
};

} // namespace vellumtide::emulator
