#pragma once

// The options of one subcommand, given as "--name value" pairs.

#include "model/Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace vellumtide::bench {

class Arguments final
{
public:
    // Fails on a word that is not "--name" followed by a value.
    static Result<Arguments, QString> parse(const QStringList& words);

    bool has(const QString& name) const { return m_values.contains(name); }
    QString text(const QString& name, const QString& fallback = {}) const;
    // A whole number, `fallback` when the option is absent; fails on anything else.
    Result<qint64, QString> integer(const QString& name, qint64 fallback) const;
    // A comma-separated list of whole numbers.
    Result<QList<qint64>, QString> integers(const QString& name) const;
    // Fails naming the option when it is absent.
    Result<QString, QString> required(const QString& name) const;

private:
    QHash<QString, QString> m_values;
};

} // namespace vellumtide::bench
