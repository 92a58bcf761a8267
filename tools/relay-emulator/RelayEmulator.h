#pragma once

#include "ControlEndpoint.h"
#include "DatabaseEndpoint.h"
#include "EmulatorOptions.h"
#include "EventStreamHub.h"
#include "FaultInjector.h"
#include "HttpServer.h"
#include "JsonTree.h"
#include "RequestLog.h"
#include "SignUpEndpoint.h"
#include "TokenRegistry.h"

#include <QObject>
#include <QUrl>

namespace vellumtide::emulator {

// The emulator: one HTTP server that routes /v1/accounts:signUp to the sign-up endpoint,
// /_emulator/… to the control endpoint and everything else to the database. Relay
// requests (not control requests) are recorded in the request log. Single-threaded.
class RelayEmulator final : public QObject
{
    Q_OBJECT

public:
    explicit RelayEmulator(const EmulatorOptions& options, QObject* parent = nullptr);

    // Starts listening; the base URL to give clients, e.g. http://127.0.0.1:40123.
    Result<QUrl, QString> listen();

private:
    void handle(HttpConnection& connection, const HttpRequest& request);

    EmulatorOptions m_options;
    TokenRegistry m_tokens;
    FaultInjector m_faults;
    RequestLog m_log;
    JsonTree m_tree;
    EventStreamHub m_streams;
    SignUpEndpoint m_signUp;
    DatabaseEndpoint m_database;
    ControlEndpoint m_control;
    HttpServer m_server;
};

} // namespace vellumtide::emulator
