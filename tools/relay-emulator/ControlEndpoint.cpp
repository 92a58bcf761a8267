#include "ControlEndpoint.h"

#include "JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <optional>

namespace vellumtide::emulator {

namespace {

HttpResponse refusal(int status, const QString& message)
{
    QByteArray body = "{\"error\":";
    JsonText::appendString(body, message);
    body += '}';
    return HttpResponse::json(status, std::move(body));
}

std::optional<int> wholeNumber(const QJsonValue& value, int lowest, int highest)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!(number >= lowest && number <= highest) || std::trunc(number) != number) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

struct StatusFault
{
    int status = 0;
    int count = 1;
};

std::optional<StatusFault> statusFault(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != u"status" && it.key() != u"count") {
            return std::nullopt;
        }
    }
    const auto status = wholeNumber(object.value(u"status"), 100, 599);
    const auto count = object.contains(u"count")
                           ? wholeNumber(object.value(u"count"), 0, std::numeric_limits<int>::max())
                           : std::optional<int>(1);
    if (!status || !count) {
        return std::nullopt;
    }
    return StatusFault{*status, *count};
}

} // namespace

ControlEndpoint::ControlEndpoint(const JsonTree& tree, EventStreamHub& streams,
                                 TokenRegistry& tokens, FaultInjector& faults, RequestLog& log)
    : m_tree(tree)
    , m_streams(streams)
    , m_tokens(tokens)
    , m_faults(faults)
    , m_log(log)
{}

HttpResponse ControlEndpoint::handle(const HttpRequest& request)
{
    const QByteArrayView name = QByteArrayView(request.path).sliced(prefix.size());
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (name == "control" && post) {
        return control(request.body);
    }
    if (name == "requests" && get) {
        return HttpResponse::json(200, m_log.toJson());
    }
    if (name == "reset-log" && post) {
        m_log.clear();
        return HttpResponse::json(200, "{\"ok\":true}");
    }
    if (name == "data" && get) {
        return HttpResponse::json(200, m_tree.toJson(DatabasePath()));
    }
    if (name == "streams" && get) {
        return HttpResponse::json(200, QByteArray::number(m_streams.openCount()));
    }
    return refusal(404, QStringLiteral("no such control endpoint or method"));
}

HttpResponse ControlEndpoint::control(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return refusal(400, QStringLiteral("the body must be a JSON object"));
    }
    const QJsonObject command = document.object();

    std::optional<StatusFault> refuse;
    std::optional<int> redirect;
    std::optional<int> redirectWrites;
    std::optional<int> denyAccess;
    std::optional<StatusFault> failSignUp;
    bool closeStreams = false;
    bool expireTokens = false;
    for (auto it = command.begin(); it != command.end(); ++it) {
        const QString key = it.key();
        bool accepted = false;
        if (key == u"refuseStreams") {
            refuse = statusFault(it.value());
            accepted = refuse.has_value();
        } else if (key == u"redirectStreams") {
            redirect = wholeNumber(it.value(), 0, std::numeric_limits<int>::max());
            accepted = redirect.has_value();
        } else if (key == u"redirectWrites") {
            redirectWrites = wholeNumber(it.value(), 0, std::numeric_limits<int>::max());
            accepted = redirectWrites.has_value();
        } else if (key == u"denyAccess") {
            denyAccess = wholeNumber(it.value(), 0, std::numeric_limits<int>::max());
            accepted = denyAccess.has_value();
        } else if (key == u"failSignUp") {
            failSignUp = statusFault(it.value());
            accepted = failSignUp.has_value();
        } else if (key == u"closeStreams") {
            accepted = it.value().isBool();
            closeStreams = it.value().toBool();
        } else if (key == u"expireTokens") {
            accepted = it.value().isBool();
            expireTokens = it.value().toBool();
        }
        if (!accepted) {
            return refusal(400, QStringLiteral("not understood: \"%1\"").arg(key));
        }
    }

    if (refuse) {
        m_faults.refuseStreams(refuse->status, refuse->count);
    }
    if (redirect) {
        m_faults.redirectStreams(*redirect);
    }
    if (redirectWrites) {
        m_faults.redirectWrites(*redirectWrites);
    }
    if (denyAccess) {
        m_faults.denyAccess(*denyAccess);
    }
    if (failSignUp) {
        m_faults.failSignUp(failSignUp->status, failSignUp->count);
    }
    if (expireTokens) {
        m_tokens.expireAll();
        m_streams.revokeExpired();
    }
    if (closeStreams) {
        m_streams.closeAll();
    }
    return HttpResponse::json(200, "{\"ok\":true}");
}

} // namespace vellumtide::emulator
