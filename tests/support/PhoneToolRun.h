#pragma once

// The phone simulator (tools/phone, `vellumtide-phone`) run to its end as a child process.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vellumtide::test {

// What one run of the tool did.
struct PhoneToolRun
{
    int exitCode = -1; // -1 when it crashed, did not start or was killed
    QByteArray out;
    QByteArray err;

    QString describe() const;
};

// Runs the built tool with `arguments` while this thread's event loop keeps serving whatever
// the test runs in it (a coordinator, a relay client). A tool still running after `limit`
// is killed.
PhoneToolRun runPhoneTool(const QStringList& arguments,
                          std::chrono::milliseconds limit = std::chrono::minutes(2));

} // namespace vellumtide::test
