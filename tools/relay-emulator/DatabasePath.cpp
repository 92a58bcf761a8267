#include "DatabasePath.h"

namespace vellumtide::emulator {

namespace {

// The database refuses longer keys.
constexpr qsizetype maxKeyUtf8Bytes = 768;

} // namespace

Result<DatabasePath, QString> DatabasePath::fromUrlPath(QByteArrayView rawPath)
{
    QStringList keys;
    qsizetype start = 0;
    while (start <= rawPath.size()) {
        qsizetype end = rawPath.indexOf('/', start);
        if (end < 0) {
            end = rawPath.size();
        }
        const QByteArrayView segment = rawPath.sliced(start, end - start);
        start = end + 1;
        if (segment.isEmpty()) {
            continue;
        }
        const QString key =
            QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toByteArray()));
        if (!isValidKey(key)) {
            return Unexpected{QStringLiteral("Invalid path: key \"%1\" is not allowed").arg(key)};
        }
        keys.append(key);
    }
    if (keys.size() > maxDepth) {
        return Unexpected{QStringLiteral("Invalid path: deeper than %1 levels").arg(maxDepth)};
    }
    return DatabasePath(std::move(keys));
}

Result<DatabasePath, QString> DatabasePath::fromRelative(const QString& text)
{
    QStringList keys;
    for (const QString& key : text.split(u'/', Qt::SkipEmptyParts)) {
        if (!isValidKey(key)) {
            return Unexpected{QStringLiteral("Invalid key \"%1\"").arg(key)};
        }
        keys.append(key);
    }
    if (keys.isEmpty()) {
        return Unexpected{QStringLiteral("Invalid key \"%1\"").arg(text)};
    }
    return DatabasePath(std::move(keys));
}

bool DatabasePath::isValidKey(QStringView key)
{
    if (key.isEmpty() || key.toUtf8().size() > maxKeyUtf8Bytes) {
        return false;
    }
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == u'.' || u == u'$' || u == u'#' || u == u'[' ||
            u == u']' || u == u'/') {
            return false;
        }
    }
    return true;
}

DatabasePath DatabasePath::child(const QString& key) const
{
    QStringList keys = m_keys;
    keys.append(key);
    return DatabasePath(std::move(keys));
}

DatabasePath DatabasePath::joined(const DatabasePath& relative) const
{
    return DatabasePath(m_keys + relative.m_keys);
}

bool DatabasePath::isAncestorOrSelfOf(const DatabasePath& other) const
{
    if (m_keys.size() > other.m_keys.size()) {
        return false;
    }
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] != other.m_keys[i]) {
            return false;
        }
    }
    return true;
}

bool DatabasePath::isStrictAncestorOf(const DatabasePath& other) const
{
    return m_keys.size() < other.m_keys.size() && isAncestorOrSelfOf(other);
}

QString DatabasePath::relativeText(const DatabasePath& descendant) const
{
    const QStringList rest = descendant.m_keys.mid(m_keys.size());
    return u'/' + rest.join(u'/');
}

QString DatabasePath::toString() const
{
    return u'/' + m_keys.join(u'/');
}

} // namespace vellumtide::emulator
