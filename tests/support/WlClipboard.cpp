#include "support/WlClipboard.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

namespace vellumtide::test {

std::optional<QByteArray> runWlClipboard(const QString& program, const QStringList& arguments,
                                         const QByteArray& input, std::chrono::milliseconds limit)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    const QDeadlineTimer deadline(limit);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace vellumtide::test
