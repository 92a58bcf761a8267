#include "JsonNode.h"

#include "DatabasePath.h"
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <optional>

namespace vellumtide::emulator {

namespace {

// Keys that read as 32-bit integers sort numerically ahead of all other keys.
std::optional<qint32> integerKey(const QString& key)
{
    if (key.isEmpty() || key.size() > 11) {
        return std::nullopt;
    }
    qsizetype digitsFrom = key.front() == u'-' ? 1 : 0;
    if (digitsFrom == key.size() || (key[digitsFrom] == u'0' && key.size() > digitsFrom + 1)) {
        return std::nullopt;
    }
    if (digitsFrom == 1 && key == u"-0") {
        return std::nullopt;
    }
    qint64 value = 0;
    for (qsizetype i = digitsFrom; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    value = digitsFrom == 1 ? -value : value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        return std::nullopt;
    }
    return static_cast<qint32>(value);
}

} // namespace

bool JsonNode::KeyLess::operator()(const QString& a, const QString& b) const
{
    const auto intA = integerKey(a);
    const auto intB = integerKey(b);
    if (intA && intB) {
        return *intA < *intB;
    }
    if (intA || intB) {
        return intA.has_value();
    }
    return a < b;
}

Result<JsonNode, QString> JsonNode::fromJson(const QJsonValue& value, int maxDepth)
{
    return convert(value, maxDepth);
}

Result<JsonNode, QString> JsonNode::convert(const QJsonValue& value, int depthLeft)
{
    JsonNode node;
    const auto adopt = [&node, depthLeft](const QString& key,
                                          const QJsonValue& member) -> std::optional<QString> {
        if (!DatabasePath::isValidKey(key)) {
            return QStringLiteral("Invalid data; key \"%1\" is not allowed").arg(key);
        }
        if (depthLeft <= 0) {
            return QStringLiteral("Invalid data; nested too deeply");
        }
        auto child = convert(member, depthLeft - 1);
        if (!child) {
            return child.error();
        }
        if (!child->isEmpty()) {
            node.m_children.emplace(key, std::make_unique<JsonNode>(std::move(*child)));
        }
        return std::nullopt;
    };

    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    case QJsonValue::Bool:
    case QJsonValue::Double:
    case QJsonValue::String:
        node.m_leaf = value;
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (auto failure = adopt(it.key(), it.value())) {
                return Unexpected{*failure};
            }
        }
        break;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (auto failure = adopt(QString::number(i), array.at(i))) {
                return Unexpected{*failure};
            }
        }
        break;
    }
    }
    return node;
}

const JsonNode* JsonNode::child(const QString& key) const
{
    const auto it = m_children.find(key);
    return it == m_children.end() ? nullptr : it->second.get();
}

JsonNode* JsonNode::child(const QString& key)
{
    const auto it = m_children.find(key);
    return it == m_children.end() ? nullptr : it->second.get();
}

JsonNode& JsonNode::ensureChild(const QString& key)
{
    m_leaf = QJsonValue();
    auto& slot = m_children[key];
    if (!slot) {
        slot = std::make_unique<JsonNode>();
    }
    return *slot;
}

void JsonNode::removeChild(const QString& key)
{
    m_children.erase(key);
}

bool JsonNode::printsAsArray(qint64& length) const
{
    // The database prints a branch as an array when every key is a non-negative integer
    // and more than half of the indices up to the largest are present.
    qint64 largest = -1;
    for (const auto& entry : m_children) {
        const auto index = integerKey(entry.first);
        if (!index || *index < 0) {
            return false;
        }
        largest = std::max<qint64>(largest, *index);
    }
    length = largest + 1;
    return !m_children.empty() && static_cast<qint64>(m_children.size()) * 2 > length;
}

void JsonNode::appendJson(QByteArray& out) const
{
    if (isLeaf()) {
        switch (m_leaf.type()) {
        case QJsonValue::Bool:
            out += m_leaf.toBool() ? "true" : "false";
            return;
        case QJsonValue::Double:
            JsonText::appendNumber(out, m_leaf.toDouble());
            return;
        default:
            JsonText::appendString(out, m_leaf.toString());
            return;
        }
    }
    if (m_children.empty()) {
        out += "null";
        return;
    }
    qint64 length = 0;
    if (printsAsArray(length)) {
        out += '[';
        qint64 next = 0;
        for (const auto& [key, node] : m_children) {
            const qint64 index = key.toLongLong();
            for (; next < index; ++next) {
                out += next == 0 ? "null" : ",null";
            }
            out += next == 0 ? "" : ",";
            node->appendJson(out);
            next = index + 1;
        }
        out += ']';
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, node] : m_children) {
        if (!first) {
            out += ',';
        }
        first = false;
        JsonText::appendString(out, key);
        out += ':';
        node->appendJson(out);
    }
    out += '}';
}

QByteArray JsonNode::toJson() const
{
    QByteArray out;
    appendJson(out);
    return out;
}

} // namespace vellumtide::emulator
