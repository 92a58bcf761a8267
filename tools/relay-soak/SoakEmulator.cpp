/*
 * Runs the relay emulator as a child process that can be killed, restarted and paused. start()
 * calls startOnce() up to ten times with a short pause between tries. Each try launches the
 * program with the remembered port and blocks until the first stdout line announces where it
 * listens. That port is kept, so later starts reuse it. The m_killing flag stops finished() from
 * emitting died() when the exit came from kill(), the destructor or a start attempt; a successful
 * announcement clears it. stall() and resume() send SIGSTOP and SIGCONT and record the state in
 * m_stalled.
 */
#include "SoakEmulator.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

namespace vellumtide::soak {

namespace {

// Starting takes milliseconds; this is for a loaded machine.
constexpr int kStartTimeoutMs = 20'000;
// Limits each wait for a terminated or killed process to exit; the destructor may wait twice, once
// after SIGTERM and once after SIGKILL.
constexpr int kExitTimeoutMs = 10'000;
// A port just freed by a killed emulator is normally taken again at once; a few tries
// cover a slow release.
constexpr int kStartAttempts = 10;
// After each failed try on a known port start() sleeps this long, so ten tries allow about two
// seconds in all for the port to come free.
constexpr unsigned long kStartRetryPauseMs = 200;

} // namespace

SoakEmulator::SoakEmulator(QString program, std::chrono::milliseconds keepAlive)
    : m_program(std::move(program))
    , m_keepAlive(keepAlive)
{
    // Stderr goes straight to the soak's own stderr, so stdout carries only the announcement line
    // that startOnce() reads.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Not even a crash of the soak leaves the emulator behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // An exit caused here by kill(), the destructor or a failed start is expected and must not
        // be reported as a fault.
        if (m_killing)
            return;
        Q_EMIT died(status == QProcess::CrashExit
                        ? QStringLiteral("the relay emulator crashed")
                        : QStringLiteral("the relay emulator exited with status %1").arg(code));
    });
}

SoakEmulator::~SoakEmulator()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Set before resume() and terminate() so the exit they cause does not emit died().
    m_killing = true;
    // A stopped process does not act on SIGTERM until it is continued, so it is resumed first;
    // resume() does nothing if no stall is in effect.
    resume();
    m_process.terminate();
    // If SIGTERM has not ended it within ten seconds, SIGKILL follows.
    if (!m_process.waitForFinished(kExitTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kExitTimeoutMs);
    }
}

QString SoakEmulator::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

Result<void, QString> SoakEmulator::start()
{
    if (!QFileInfo(m_program).isExecutable())
        return Unexpected{QStringLiteral("no relay emulator at %1").arg(m_program)};
    QString lastError;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        auto started = startOnce();
        if (started)
            return {};
        lastError = started.error();
        if (m_port == 0)
            break; // a free port was asked for: retrying changes nothing
        QThread::msleep(kStartRetryPauseMs);
    }
    return Unexpected{lastError};
}

Result<void, QString> SoakEmulator::startOnce()
{
    m_killing = true; // an attempt that ends early is reported here, not through died()
    m_process.start(m_program,
                    {QStringLiteral("--port"), QString::number(m_port),
                     QStringLiteral("--keepalive-ms"), QString::number(m_keepAlive.count())});
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return Unexpected{
            QStringLiteral("the relay emulator did not start: %1").arg(m_process.errorString())};
    // The announcement gets its own 20 s window, counted after waitForStarted() has returned.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_process.kill();
            m_process.waitForFinished(kExitTimeoutMs);
            return Unexpected{QStringLiteral("the relay emulator did not announce its port")};
        }
        // Waits only as long as the deadline has left, and at least 1 ms; the loop condition then
        // catches an expired deadline or an exited process.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    static const QRegularExpression announcement(
        QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = announcement.match(line);
    if (!match.hasMatch())
        return Unexpected{QStringLiteral("unexpected announcement: %1").arg(line)};
    // On the first start this replaces 0 with the port the system chose; on a restart it is the
    // port that was asked for.
    m_port = static_cast<quint16>(match.captured(1).toUInt());
    // A newly started process is never stopped, so a stall flag left over from the killed one is
    // cleared.
    m_stalled = false;
    m_killing = false;
    return {};
}

void SoakEmulator::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_killing = true;
    m_process.kill(); // SIGKILL ends a stopped process too
    m_process.waitForFinished(kExitTimeoutMs);
    m_stalled = false;
}

void SoakEmulator::stall()
{
    // Only a running process that is not already stopped gets the signal, so repeated stall()
    // calls send one SIGSTOP.
    if (m_stalled || m_process.state() != QProcess::Running)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
    m_stalled = true;
}

void SoakEmulator::resume()
{
    if (!m_stalled)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    m_stalled = false;
}

} // namespace vellumtide::soak
