/*
 * Runs the phone simulator binary as a child and waits for it in a local event loop, so other
 * objects on the thread keep running meanwhile, then gathers its output, errors and exit code into
 * a PhoneToolRun.
 */
#include "support/PhoneToolRun.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>

namespace vellumtide::test {

QString PhoneToolRun::describe() const
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(exitCode)
        .arg(QString::fromUtf8(out), QString::fromUtf8(err));
}

PhoneToolRun runPhoneTool(const QStringList& arguments, std::chrono::milliseconds limit)
{
    QProcess process;
    // A test that dies takes the tool with it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The loop ends at the first of three things: the tool finishing, a process error or the time
    // limit; the process state afterwards tells them apart.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(VELLUMTIDE_TOOLS_DIR "/vellumtide-phone"), arguments);
    loop.exec();
    PhoneToolRun run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        run.err = "still running at the time limit, killed";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // The text of a process error is appended after whatever the tool wrote to stderr.
    if (process.error() != QProcess::UnknownError)
        run.err += process.errorString().toUtf8();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

} // namespace vellumtide::test
