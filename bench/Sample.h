#pragma once

// One measured figure, as the harness prints it: one JSON object per line on standard
// output. The report groups samples by section and row and compares the roles.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vellumtide::bench {

struct Sample
{
    // "main" (the scenario table), "stages" (where the time goes) or "machine" (facts).
    QString section = QStringLiteral("main");
    // The row's label, unique within its section.
    QString row;
    // Position of the row in its section.
    int order = 0;
    // "ours" or "ref".
    QString role = QStringLiteral("ours");
    // What produced the figure: a target's name, "nginx", ...
    QString subject;
    double value = 0;
    QString unit;
    // The goal for the row as text, empty when there is none.
    QString target;
    // Set when the value is already an aggregate that carries its own spread (a median from
    // another harness); such a row has one sample per role.
    QString spread;

    QJsonObject toJson() const;
    static std::optional<Sample> fromJson(const QJsonObject& object);

    // Writes the sample as one line to standard output and flushes it.
    void print() const;
};

} // namespace vellumtide::bench
