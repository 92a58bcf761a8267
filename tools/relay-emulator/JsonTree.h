#pragma once

#include "DatabasePath.h"
#include "JsonNode.h"

#include <QByteArray>

namespace vellumtide::emulator {

// The whole database: one tree of JsonNode values addressed by DatabasePath.
// Writing an empty node deletes, and branches left without children vanish with it.
class JsonTree final
{
public:
    // The node at `path`, or nullptr when nothing is stored there.
    const JsonNode* find(const DatabasePath& path) const;
    // The value at `path` as compact JSON; "null" when nothing is stored there.
    QByteArray toJson(const DatabasePath& path) const;
    // Replaces the value at `path`. A leaf on the way becomes a branch.
    void set(const DatabasePath& path, JsonNode value);

private:
    JsonNode m_root;
};

} // namespace vellumtide::emulator
