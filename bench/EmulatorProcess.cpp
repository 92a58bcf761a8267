#include "EmulatorProcess.h"

#include "LoopbackHttpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

namespace vellumtide::bench {

namespace {

// An hour between keep-alive events: none falls into a benchmark's window.
constexpr auto keepAliveInterval = std::chrono::hours(1);
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;
// How often the stream count is asked for while waiting.
constexpr auto streamPollInterval = std::chrono::milliseconds(20);

} // namespace

EmulatorProcess::~EmulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

QString EmulatorProcess::binaryPath()
{
    return QStringLiteral(VELLUMTIDE_RELAY_EMULATOR);
}

Result<void, QString> EmulatorProcess::start()
{
    const QString program = binaryPath();
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return Unexpected{QStringLiteral("the relay emulator is not built (target "
                                         "vellumtide-relay-emulator, VELLUMTIDE_BUILD_TOOLS)")};
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Not even a crash of this process leaves the emulator behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(
        program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--keepalive-ms"),
                  QString::number(std::chrono::milliseconds(keepAliveInterval).count())});
    if (!m_process.waitForStarted(startTimeoutMs))
        return Unexpected{
            QStringLiteral("the relay emulator did not start: %1").arg(m_process.errorString())};
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return Unexpected{QStringLiteral("the relay emulator did not announce its port")};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    // The emulator writes nothing more; nothing should pile up unread in this process.
    m_process.closeReadChannel(QProcess::StandardOutput);
    static const QRegularExpression announcement(
        QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+))$"));
    const auto match = announcement.match(line);
    if (!match.hasMatch())
        return Unexpected{
            QStringLiteral("unexpected announcement from the emulator: %1").arg(line)};
    m_baseUrl = match.captured(1);
    m_port = quint16(match.captured(2).toUInt());
    return {};
}

Result<void, QString> EmulatorProcess::waitForStreams(int count, std::chrono::milliseconds timeout)
{
    LoopbackHttpClient client(m_port);
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        const auto answer = client.request("GET", "/_emulator/streams");
        if (!answer)
            return Unexpected{answer.error()};
        if (answer->status == 200 && answer->body.trimmed().toInt() >= count)
            return {};
        if (deadline.hasExpired())
            return Unexpected{QStringLiteral("no event stream opened on the emulator within %1 s")
                                  .arg(double(timeout.count()) / 1000)};
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(streamPollInterval.count()));
        QThread::msleep(static_cast<unsigned long>(streamPollInterval.count()));
    }
}

} // namespace vellumtide::bench
