/*
 * Runs the tray program as a child with its XDG data, cache and config folders redirected under a
 * test home, and keeps its merged stdout and stderr in m_output. Each waiting method checks that
 * output or the process state every 20 ms through QTest::qWait, so the test's event loop keeps
 * running, and gives up when its QDeadlineTimer expires. Environment changes must come before
 * start(), which also clears the output of an earlier run.
 */
#include "support/ProgramProcess.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace vellumtide::test {

ProgramProcess::ProgramProcess(QString programPath, QString home)
    : m_programPath(std::move(programPath))
    , m_home(std::move(home))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       QDir(m_home).filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       QDir(m_home).filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QDir(m_home).filePath(QStringLiteral("config")));
    // Turning off the qt.qpa logging categories keeps platform plugin messages out of the merged
    // output that tests search.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramProcess::~ProgramProcess()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString ProgramProcess::settingsFile(const QString& home)
{
    // Lies under the folder that XDG_CONFIG_HOME points at, so a test can write settings before
    // start().
    return QDir(home).filePath(QStringLiteral("config/Vellumtide/Vellumtide.conf"));
}

QString ProgramProcess::pairingFile(const QString& home)
{
    return QDir(home).filePath(QStringLiteral("data/Vellumtide/pairing.json"));
}

void ProgramProcess::setEnvironment(const QString& name, const QString& value)
{
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

void ProgramProcess::removeEnvironment(const QString& name)
{
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.remove(name);
    m_process.setProcessEnvironment(environment);
}

void ProgramProcess::start(const QStringList& arguments)
{
    m_output.clear();
    m_process.start(m_programPath, arguments);
}

QString ProgramProcess::output()
{
    // readAll() consumes what it returns, so the text is kept in m_output for later calls to
    // search again.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

bool ProgramProcess::waitForOutput(const QString& fragment, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!output().contains(fragment)) {
        // After a time-out or the child's exit, one more read catches output that arrived since
        // the last check.
        if (deadline.hasExpired() || !isRunning())
            return output().contains(fragment);
        QTest::qWait(20);
    }
    return true;
}

std::optional<quint16> ProgramProcess::listeningPort(std::chrono::milliseconds limit)
{
    // The trailing newline in the pattern waits for the whole line, so a number still being
    // written, such as "4512" of "45123", is not taken.
    static const QRegularExpression line(QStringLiteral("listening on port (\\d+)\n"));
    QDeadlineTimer deadline(limit);
    for (;;) {
        const auto match = line.match(output());
        if (match.hasMatch())
            return static_cast<quint16>(match.captured(1).toUInt());
        if (deadline.hasExpired() || !isRunning())
            return std::nullopt;
        QTest::qWait(20);
    }
}

bool ProgramProcess::finishedWithZero(std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (isRunning() && !deadline.hasExpired())
        QTest::qWait(20);
    // Drains the last output, so output() afterwards holds everything the child wrote.
    output();
    return !isRunning() && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

void ProgramProcess::signal(int number)
{
    ::kill(static_cast<pid_t>(pid()), number);
}

} // namespace vellumtide::test
