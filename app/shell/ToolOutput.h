#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace vellumtide::toolOutput {

// The program named by the first "users:(("name",pid=N" of `ss -p` output, as
// "name (process N)"; empty when the caller may not see who listens.
QString listenerName(QStringView ssOutput);

// The "To" column of every rule of `ufw status` that allows or limits, trimmed, in order.
QStringList ufwRuleTargets(QStringView status);

// Whether ufw's configuration file has a line "ENABLED=yes" (spaces allowed around '=').
bool ufwConfigEnabled(QStringView config);

} // namespace vellumtide::toolOutput
