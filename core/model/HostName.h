#pragma once

// Internal to the library: the pieces of localizedHostName(), kept apart so that they can
// be exercised without the machine's own files.

#include <QByteArrayView>
#include <QString>

namespace vellumtide::hostname {

// The PRETTY_HOSTNAME value of a machine-info file (shell-style assignments, values
// possibly quoted or escaped), or an empty text when it has none. The last assignment
// wins.
QString prettyFromMachineInfo(QByteArrayView content);

// The pretty name unless it is blank, else the host name unless it is blank, else
// "My Computer".
QString choose(const QString& prettyName, const QString& hostName);

} // namespace vellumtide::hostname
