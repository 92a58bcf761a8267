#include "Arguments.h"

namespace vellumtide::bench {

Result<Arguments, QString> Arguments::parse(const QStringList& words)
{
    Arguments arguments;
    for (qsizetype i = 0; i < words.size(); i += 2) {
        const QString& word = words[i];
        if (!word.startsWith(u"--") || word.size() < 3 || i + 1 >= words.size())
            return Unexpected{QStringLiteral("expected --name value, got \"%1\"").arg(word)};
        arguments.m_values.insert(word.mid(2), words[i + 1]);
    }
    return arguments;
}

QString Arguments::text(const QString& name, const QString& fallback) const
{
    return m_values.value(name, fallback);
}

Result<qint64, QString> Arguments::integer(const QString& name, qint64 fallback) const
{
    const auto found = m_values.constFind(name);
    if (found == m_values.cend())
        return fallback;
    bool ok = false;
    const qint64 value = found->toLongLong(&ok);
    if (!ok)
        return Unexpected{
            QStringLiteral("--%1 wants a whole number, got \"%2\"").arg(name, *found)};
    return value;
}

Result<QList<qint64>, QString> Arguments::integers(const QString& name) const
{
    QList<qint64> values;
    const QStringList parts = text(name).split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        values.append(part.trimmed().toLongLong(&ok));
        if (!ok)
            return Unexpected{QStringLiteral("--%1 wants numbers separated by commas").arg(name)};
    }
    if (values.isEmpty())
        return Unexpected{QStringLiteral("--%1 is missing").arg(name)};
    return values;
}

Result<QString, QString> Arguments::required(const QString& name) const
{
    const auto found = m_values.constFind(name);
    if (found == m_values.cend() || found->isEmpty())
        return Unexpected{QStringLiteral("--%1 is missing").arg(name)};
    return *found;
}

} // namespace vellumtide::bench
