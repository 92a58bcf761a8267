#include "EmulatorOptions.h"

#include <limits>

namespace vellumtide::emulator {

namespace {

// Timer intervals are ints of milliseconds.
constexpr qint64 maxKeepAliveMs = std::numeric_limits<int>::max();
// A hundred years: far beyond any test, small enough for the monotonic clock's arithmetic.
constexpr qint64 maxTokenLifetimeSeconds = 100LL * 365 * 24 * 3600;

} // namespace

Result<EmulatorOptions, OptionsError> EmulatorOptions::parse(const QStringList& arguments)
{
    devkit::BoundedCommandLine commandLine(QStringLiteral(
        "Serves the anonymous sign-up and the Realtime Database REST and streaming subset "
        "that Vellumtide and its phone companion use, for tests and development."));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("Address to listen on (127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port to listen on; 0 lets the system choose."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption keepAliveOption(
        QStringLiteral("keepalive-ms"),
        QStringLiteral("Interval of keep-alive events on streams (30000)."), QStringLiteral("ms"),
        QStringLiteral("30000"));
    const QCommandLineOption lifetimeOption(
        QStringLiteral("token-lifetime-s"),
        QStringLiteral("Lifetime of issued ID tokens in seconds (3600)."),
        QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption apiKeyOption(
        QStringLiteral("api-key"),
        QStringLiteral("The only API key sign-up accepts; without it any non-empty key."),
        QStringLiteral("key"));
    const QCommandLineOption nonLoopbackOption(
        QStringLiteral("allow-non-loopback"),
        QStringLiteral("Allow listening on an address other than loopback."));
    parser.addOptions(
        {hostOption, portOption, keepAliveOption, lifetimeOption, apiKeyOption, nonLoopbackOption});

    if (auto parsed = commandLine.parse(arguments); !parsed) {
        return Unexpected{parsed.error()};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Unexpected{OptionsError{QStringLiteral("unexpected argument: %1")
                                           .arg(parser.positionalArguments().constFirst())}};
    }

    EmulatorOptions options;
    const QString host = parser.value(hostOption);
    if (host == u"localhost") {
        options.host = QHostAddress(QHostAddress::LocalHost);
    } else if (!options.host.setAddress(host)) {
        return Unexpected{OptionsError{QStringLiteral("not an IP address: %1").arg(host)}};
    }
    if (!options.host.isLoopback() && !parser.isSet(nonLoopbackOption)) {
        return Unexpected{
            OptionsError{QStringLiteral("refusing to listen on %1, which is not loopback; "
                                        "pass --allow-non-loopback to do it anyway")
                             .arg(host)}};
    }
    const auto port = commandLine.number(portOption, 0, 65535);
    if (!port) {
        return Unexpected{port.error()};
    }
    options.port = static_cast<quint16>(*port);
    const auto keepAlive = commandLine.number(keepAliveOption, 1, maxKeepAliveMs);
    if (!keepAlive) {
        return Unexpected{keepAlive.error()};
    }
    options.keepAliveInterval = std::chrono::milliseconds(*keepAlive);
    const auto lifetime = commandLine.number(lifetimeOption, 1, maxTokenLifetimeSeconds);
    if (!lifetime) {
        return Unexpected{lifetime.error()};
    }
    options.tokenLifetime = std::chrono::seconds(*lifetime);
    if (parser.isSet(apiKeyOption)) {
        options.apiKey = parser.value(apiKeyOption);
        if (options.apiKey->isEmpty()) {
            return Unexpected{OptionsError{QStringLiteral("--api-key must not be empty")}};
        }
    }
    return options;
}

} // namespace vellumtide::emulator
