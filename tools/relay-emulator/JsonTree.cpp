#include "JsonTree.h"

namespace vellumtide::emulator {

namespace {

// Returns whether `node` ended up empty, so that the caller can drop it.
bool setBelow(JsonNode& node, const QStringList& keys, qsizetype index, JsonNode& value)
{
    if (index == keys.size()) {
        node = std::move(value);
        return node.isEmpty();
    }
    const QString& key = keys[index];
    if (value.isEmpty()) {
        // Deleting below a leaf or below nothing changes nothing.
        JsonNode* existing = node.child(key);
        if (existing == nullptr) {
            return node.isEmpty();
        }
        if (setBelow(*existing, keys, index + 1, value)) {
            node.removeChild(key);
        }
        return node.isEmpty();
    }
    if (setBelow(node.ensureChild(key), keys, index + 1, value)) {
        node.removeChild(key);
    }
    return node.isEmpty();
}

} // namespace

const JsonNode* JsonTree::find(const DatabasePath& path) const
{
    const JsonNode* node = &m_root;
    for (const QString& key : path.keys()) {
        node = node->child(key);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node->isEmpty() ? nullptr : node;
}

QByteArray JsonTree::toJson(const DatabasePath& path) const
{
    const JsonNode* node = find(path);
    return node == nullptr ? QByteArray("null") : node->toJson();
}

void JsonTree::set(const DatabasePath& path, JsonNode value)
{
    setBelow(m_root, path.keys(), 0, value);
}

} // namespace vellumtide::emulator
