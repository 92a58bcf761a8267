#include "DatabaseEndpoint.h"

#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide::emulator {

namespace {

constexpr QByteArrayView jsonSuffix = ".json";

HttpResponse errorResponse(int status, const QString& message)
{
    QByteArray body = "{\"error\":";
    JsonText::appendString(body, message);
    body += '}';
    return HttpResponse::json(status, std::move(body));
}

// Any JSON text, scalars included: QJsonDocument reads only objects and arrays at the
// top, so the text is read as the single element of an array.
std::optional<QJsonValue> parseJsonValue(const QByteArray& text)
{
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text;
    wrapped += ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().at(0);
}

bool isStreamRequest(const HttpRequest& request)
{
    return request.method == "GET" && request.header("accept").contains("text/event-stream");
}

// A 307 to the same path and query on this server: the service sends requests to the
// machine that holds the data, which here is this server again.
HttpResponse redirectToSelf(const HttpConnection& connection, const HttpRequest& request)
{
    QByteArray location = "http://";
    const QHostAddress address = connection.localAddress();
    location += address.protocol() == QAbstractSocket::IPv6Protocol
                    ? '[' + address.toString().toLatin1() + ']'
                    : address.toString().toLatin1();
    location += ':' + QByteArray::number(connection.localPort()) + request.path;
    if (!request.query.isEmpty()) {
        location += '?' + request.query;
    }
    HttpResponse redirect = errorResponse(307, QStringLiteral("Temporary Redirect"));
    redirect.headers.emplaceBack("Location", location);
    return redirect;
}

} // namespace

DatabaseEndpoint::DatabaseEndpoint(JsonTree& tree, EventStreamHub& streams,
                                   const TokenRegistry& tokens, FaultInjector& faults)
    : m_tree(tree)
    , m_streams(streams)
    , m_tokens(tokens)
    , m_faults(faults)
{}

void DatabaseEndpoint::handle(HttpConnection& connection, const HttpRequest& request)
{
    if (!request.path.endsWith(jsonSuffix)) {
        connection.respond(errorResponse(404, QStringLiteral("Not found")));
        return;
    }
    const auto path = DatabasePath::fromUrlPath(
        QByteArrayView(request.path).first(request.path.size() - jsonSuffix.size()));
    if (!path) {
        connection.respond(errorResponse(400, path.error()));
        return;
    }

    const bool stream = isStreamRequest(request);
    if (stream) {
        if (const auto status = m_faults.takeStreamRefusal()) {
            const QString message = *status == 401 ? QStringLiteral("Permission denied")
                                                   : QString::fromLatin1(reasonPhrase(*status));
            connection.respond(errorResponse(*status, message));
            return;
        }
        if (m_faults.takeStreamRedirect()) {
            connection.respond(redirectToSelf(connection, request));
            return;
        }
    } else if (request.method != "GET" && m_faults.takeWriteRedirect()) {
        // The connection stays open when the client asked for that.
        connection.respond(redirectToSelf(connection, request));
        return;
    }

    const QString token = QString::fromUtf8(request.queryValue("auth").value_or(QByteArray()));
    if (token.isEmpty() || m_tokens.state(token) != TokenRegistry::TokenState::valid ||
        m_faults.takeAccessDenial()) {
        connection.respond(errorResponse(401, QStringLiteral("Permission denied")));
        return;
    }

    if (request.method == "GET") {
        if (stream) {
            m_streams.open(connection, *path, token);
        } else {
            connection.respond(HttpResponse::json(200, m_tree.toJson(*path)));
        }
    } else if (request.method == "PUT") {
        connection.respond(put(*path, request.body));
    } else if (request.method == "PATCH") {
        connection.respond(patch(*path, request.body));
    } else if (request.method == "POST") {
        connection.respond(post(*path, request.body));
    } else if (request.method == "DELETE") {
        connection.respond(remove(*path));
    } else {
        HttpResponse refused = errorResponse(405, QStringLiteral("Method not allowed"));
        refused.headers.emplaceBack("Allow", "GET, PUT, PATCH, POST, DELETE");
        connection.respond(refused);
    }
}

HttpResponse DatabaseEndpoint::put(const DatabasePath& path, const QByteArray& body)
{
    if (body.trimmed().isEmpty()) {
        return errorResponse(400, QStringLiteral("No data supplied."));
    }
    const auto value = parseJsonValue(body);
    if (!value) {
        return errorResponse(400, QStringLiteral("Invalid data; couldn't parse JSON."));
    }
    auto node = JsonNode::fromJson(*value, DatabasePath::maxDepth - path.depth());
    if (!node) {
        return errorResponse(400, node.error());
    }
    QByteArray json = node->toJson();
    write(path, std::move(*node), json);
    return HttpResponse::json(200, std::move(json));
}

HttpResponse DatabaseEndpoint::patch(const DatabasePath& path, const QByteArray& body)
{
    const auto value = parseJsonValue(body);
    if (!value || !value->isObject()) {
        return errorResponse(400, QStringLiteral("Invalid data; a PATCH needs a JSON object."));
    }
    const QJsonObject object = value->toObject();
    std::vector<std::pair<DatabasePath, JsonNode>> nodes;
    EventStreamHub::UpdateEntries entries;
    QByteArray patchJson = "{";
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto relative = DatabasePath::fromRelative(it.key());
        if (!relative) {
            return errorResponse(400, relative.error());
        }
        const DatabasePath target = path.joined(*relative);
        if (target.depth() > DatabasePath::maxDepth) {
            return errorResponse(400, QStringLiteral("Invalid data; nested too deeply"));
        }
        auto node = JsonNode::fromJson(it.value(), DatabasePath::maxDepth - target.depth());
        if (!node) {
            return errorResponse(400, node.error());
        }
        QByteArray json = node->toJson();
        if (patchJson.size() > 1) {
            patchJson += ',';
        }
        JsonText::appendString(patchJson, it.key());
        patchJson += ':';
        patchJson += json;
        entries.emplace_back(*relative, std::move(json));
        nodes.emplace_back(*relative, std::move(*node));
    }
    patchJson += '}';

    const auto pending = m_streams.prepare(path);
    for (auto& [relative, node] : nodes) {
        m_tree.set(path.joined(relative), std::move(node));
    }
    if (!entries.empty()) {
        m_streams.publishUpdate(pending, path, entries, patchJson);
    }
    return HttpResponse::json(200, std::move(patchJson));
}

HttpResponse DatabaseEndpoint::post(const DatabasePath& path, const QByteArray& body)
{
    if (path.depth() >= DatabasePath::maxDepth) {
        return errorResponse(400, QStringLiteral("Invalid path: too deep for a new child"));
    }
    const auto value = parseJsonValue(body);
    if (!value) {
        return errorResponse(400, QStringLiteral("Invalid data; couldn't parse JSON."));
    }
    const DatabasePath target = path.child(m_pushIds.next());
    auto node = JsonNode::fromJson(*value, DatabasePath::maxDepth - target.depth());
    if (!node) {
        return errorResponse(400, node.error());
    }
    const QByteArray json = node->toJson();
    write(target, std::move(*node), json);
    QByteArray answer = "{\"name\":";
    JsonText::appendString(answer, target.keys().constLast());
    answer += '}';
    return HttpResponse::json(200, std::move(answer));
}

HttpResponse DatabaseEndpoint::remove(const DatabasePath& path)
{
    write(path, JsonNode(), "null");
    return HttpResponse::json(200, "null");
}

void DatabaseEndpoint::write(const DatabasePath& path, JsonNode value, QByteArrayView valueJson)
{
    // Writing nothing where nothing is changes nothing and announces nothing.
    if (value.isEmpty() && m_tree.find(path) == nullptr) {
        return;
    }
    const auto pending = m_streams.prepare(path);
    m_tree.set(path, std::move(value));
    m_streams.publishSet(pending, path, valueJson);
}

} // namespace vellumtide::emulator
