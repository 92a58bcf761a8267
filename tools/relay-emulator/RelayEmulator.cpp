#include "RelayEmulator.h"

namespace vellumtide::emulator {

RelayEmulator::RelayEmulator(const EmulatorOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_tokens(options.tokenLifetime)
    , m_streams(m_tree, m_tokens, options.keepAliveInterval)
    , m_signUp(options.apiKey, m_tokens, m_faults)
    , m_database(m_tree, m_streams, m_tokens, m_faults)
    , m_control(m_tree, m_streams, m_tokens, m_faults, m_log)
    , m_server([this](HttpConnection& connection, const HttpRequest& request) {
        handle(connection, request);
    })
{}

Result<QUrl, QString> RelayEmulator::listen()
{
    const auto port = m_server.listen(m_options.host, m_options.port);
    if (!port) {
        return Unexpected{port.error()};
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_options.host.toString());
    url.setPort(*port);
    return url;
}

void RelayEmulator::handle(HttpConnection& connection, const HttpRequest& request)
{
    if (request.path.startsWith(ControlEndpoint::prefix)) {
        connection.respond(m_control.handle(request));
        return;
    }
    if (request.decodedPath() == SignUpEndpoint::path) {
        connection.respond(m_signUp.handle(request));
    } else {
        m_database.handle(connection, request);
    }
    m_log.record(request, connection.lastStatus());
}

} // namespace vellumtide::emulator
