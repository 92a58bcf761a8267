#pragma once

#include "EventStreamHub.h"
#include "FaultInjector.h"
#include "HttpConnection.h"
#include "JsonTree.h"
#include "PushIdGenerator.h"
#include "TokenRegistry.h"

namespace vellumtide::emulator {

// The database's REST interface for any path ending in ".json":
//   GET     the value (null when absent); with "Accept: text/event-stream" a stream
//   PUT     replaces the value, answers the value written
//   PATCH   writes the named children (keys may be deeper paths), answers the patch
//   POST    stores the value under a new push key, answers {"name": key}
//   DELETE  removes the value, answers null
// Every request needs an "auth" query value that is a valid ID token: missing, unknown
// or expired gives 401 {"error":"Permission denied"}. Stream requests first pass the
// armed faults (refusal, then redirect).
class DatabaseEndpoint final
{
public:
    DatabaseEndpoint(JsonTree& tree, EventStreamHub& streams, const TokenRegistry& tokens,
                     FaultInjector& faults);

    // Answers the request on `connection`, or turns it into an event stream.
    void handle(HttpConnection& connection, const HttpRequest& request);

private:
    HttpResponse put(const DatabasePath& path, const QByteArray& body);
    HttpResponse patch(const DatabasePath& path, const QByteArray& body);
    HttpResponse post(const DatabasePath& path, const QByteArray& body);
    HttpResponse remove(const DatabasePath& path);
    void write(const DatabasePath& path, JsonNode value, QByteArrayView valueJson);

    JsonTree& m_tree;
    EventStreamHub& m_streams;
    const TokenRegistry& m_tokens;
    FaultInjector& m_faults;
    PushIdGenerator m_pushIds;
};

} // namespace vellumtide::emulator
