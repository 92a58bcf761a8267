#pragma once

#include "model/Result.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace vellumtide::emulator {

// A location in the database: a list of keys below the root. Keys follow the
// database's rules: non-empty, at most 768 UTF-8 bytes, none of . $ # [ ] / and no
// ASCII control characters.
class DatabasePath final
{
public:
    static constexpr int maxDepth = 32;

    DatabasePath() = default;

    // From a request path without its ".json" suffix; each segment is percent-decoded.
    // Empty segments ("//", a trailing "/") are skipped.
    static Result<DatabasePath, QString> fromUrlPath(QByteArrayView rawPath);
    // From a key of an update, which may name a deeper location ("a/b").
    static Result<DatabasePath, QString> fromRelative(const QString& text);
    static bool isValidKey(QStringView key);

    const QStringList& keys() const { return m_keys; }
    int depth() const { return static_cast<int>(m_keys.size()); }
    bool isRoot() const { return m_keys.isEmpty(); }

    DatabasePath child(const QString& key) const;
    DatabasePath joined(const DatabasePath& relative) const;
    bool isAncestorOrSelfOf(const DatabasePath& other) const;
    bool isStrictAncestorOf(const DatabasePath& other) const;
    // `descendant` relative to this location as the event stream writes it: "/" for this
    // location itself, otherwise "/" + the keys joined by "/".
    QString relativeText(const DatabasePath& descendant) const;
    // "/" + keys joined by "/".
    QString toString() const;

    friend bool operator==(const DatabasePath&, const DatabasePath&) = default;

private:
    explicit DatabasePath(QStringList keys)
        : m_keys(std::move(keys))
    {}

    QStringList m_keys;
};

} // namespace vellumtide::emulator
