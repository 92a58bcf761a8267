#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <map>
#include <memory>

namespace vellumtide::emulator {

// One value of the database tree: either a leaf (string, number, boolean) or a branch of
// named children. Nothing is stored as null, and a branch without children does not
// exist: an empty node means "no value here". Arrays are stored as branches keyed
// "0", "1", ... and printed as arrays again when most indices are present.
// Children are kept in the database's key order: keys that are 32-bit integers first,
// by value, then the others by code unit. Move-only.
class JsonNode final
{
public:
    struct KeyLess
    {
        bool operator()(const QString& a, const QString& b) const;
    };
    using Children = std::map<QString, std::unique_ptr<JsonNode>, KeyLess>;

    JsonNode() = default;
    JsonNode(JsonNode&&) noexcept = default;
    JsonNode& operator=(JsonNode&&) noexcept = default;
    ~JsonNode() = default;

    // Converts parsed JSON; nulls vanish. Fails on a key the database refuses or on
    // nesting deeper than `maxDepth` levels.
    static Result<JsonNode, QString> fromJson(const QJsonValue& value, int maxDepth);

    bool isEmpty() const { return m_children.empty() && !isLeaf(); }
    bool isLeaf() const { return !m_leaf.isNull() && !m_leaf.isUndefined(); }
    const Children& children() const { return m_children; }

    const JsonNode* child(const QString& key) const;
    JsonNode* child(const QString& key);
    // The child with this key, created empty when missing. A leaf becomes a branch.
    JsonNode& ensureChild(const QString& key);
    void removeChild(const QString& key);

    // Compact JSON; "null" for an empty node.
    void appendJson(QByteArray& out) const;
    QByteArray toJson() const;

private:
    static Result<JsonNode, QString> convert(const QJsonValue& value, int depthLeft);
    bool printsAsArray(qint64& length) const;

    QJsonValue m_leaf;
    Children m_children;
};

} // namespace vellumtide::emulator
