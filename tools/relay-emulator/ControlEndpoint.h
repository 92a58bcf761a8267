#pragma once

#include "EventStreamHub.h"
#include "FaultInjector.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "JsonTree.h"
#include "RequestLog.h"
#include "TokenRegistry.h"

namespace vellumtide::emulator {

// The emulator's own endpoints for tests, under /_emulator/ and without authentication:
//   POST /_emulator/control     a JSON object with any of
//        "refuseStreams": {"status": s, "count": n}   next n streams answered with s
//        "redirectStreams": n                          next n streams answered 307 to themselves
//        "redirectWrites": n                           next n writes answered 307 to themselves,
//                                                      the connection kept open
//        "denyAccess": n                               next n database requests answered 401,
//                                                      as rules that deny answer, valid token or
//                                                      not
//        "closeStreams": true                          end every open stream cleanly now
//        "expireTokens": true                          every issued token expires now
//        "failSignUp": {"status": s, "count": n}       next n sign-ups answered with s
//      ("count" defaults to 1); answers {"ok":true}, or 400 naming what it did not accept
//      (then nothing is applied).
//   GET  /_emulator/requests    the request log as a JSON array
//   POST /_emulator/reset-log   empties the log
//   GET  /_emulator/data        the whole tree
//   GET  /_emulator/streams     the number of open streams
class ControlEndpoint final
{
public:
    static constexpr QByteArrayView prefix = "/_emulator/";

    ControlEndpoint(const JsonTree& tree, EventStreamHub& streams, TokenRegistry& tokens,
                    FaultInjector& faults, RequestLog& log);

    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse control(const QByteArray& body);

    const JsonTree& m_tree;
    EventStreamHub& m_streams;
    TokenRegistry& m_tokens;
    FaultInjector& m_faults;
    RequestLog& m_log;
};

} // namespace vellumtide::emulator
