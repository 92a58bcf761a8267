/*
 * Manages one relay emulator child. start() launches it, retrying on restarts, and reads the port
 * from its first line; stop(), kill(), stall() and resume() drive it with signals; send() and the
 * helpers built on it make HTTP requests and wait for them in local event loops. m_ending and
 * m_stalled are shared with the finished handler set up in the constructor, which clears the stall
 * and emits died() only for exits nobody here asked for. The account token used by database()
 * belongs to one run and is dropped at each start().
 */
#include "support/RelayEmulatorProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace vellumtide::devkit {

namespace {

// Starting takes milliseconds; the bound is for a loaded machine or a sanitizer build.
constexpr int startTimeoutMs = 20000;
constexpr int requestTimeoutMs = 10000;
constexpr int exitTimeoutMs = 10000;
// A port just freed by a killed emulator is normally taken again at once; a few tries
// cover a slow release.
constexpr int restartAttempts = 10;
// With 10 attempts there are at most nine pauses of 200 ms, about 1.8 s of waiting for the port on
// top of the attempts themselves.
constexpr unsigned long restartPauseMs = 200;
// How often waitForStreams() asks.
constexpr int streamPollMs = 20;

} // namespace

// Names are compared without regard to case, as HTTP header names are; the first match wins, and a
// missing header gives an empty array.
QByteArray RelayEmulatorProcess::Reply::header(const QByteArray& name) const
{
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

RelayEmulatorProcess::RelayEmulatorProcess(QString program)
    : m_program(std::move(program))
{
    // SIGKILL, because SIGTERM would wait on an emulator stopped by stall(): not even a
    // crash of this process leaves the emulator behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Any end of the child, expected or not, clears the stall flag, so resume() does not signal a
    // process that is gone.
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_stalled = false;
        if (m_ending) {
            return;
        }
        Q_EMIT died(status == QProcess::CrashExit
                        ? QStringLiteral("the relay emulator crashed")
                        : QStringLiteral("the relay emulator exited with status %1").arg(code));
    });
}

RelayEmulatorProcess::~RelayEmulatorProcess()
{
    // stop() also fails on a time-out or an unclean exit; kill() then ends a child that is still
    // there and does nothing for one that has already exited.
    if (m_process.state() != QProcess::NotRunning && !stop()) {
        kill();
    }
}

QString RelayEmulatorProcess::binaryPath()
{
    return QStringLiteral(VELLUMTIDE_TOOLS_DIR "/vellumtide-relay-emulator");
}

void RelayEmulatorProcess::setForwardErrorOutput(bool forward)
{
    m_forwardErrors = forward;
}

Result<void, QString> RelayEmulatorProcess::failed(QString why)
{
    m_error = std::move(why);
    return Unexpected{m_error};
}

Result<void, QString> RelayEmulatorProcess::start(const QStringList& arguments)
{
    if (!QFileInfo(m_program).isExecutable()) {
        return failed(QStringLiteral("the relay emulator is missing at %1: build the target "
                                     "vellumtide-relay-emulator")
                          .arg(m_program));
    }
    // database() signs up again on its next call.
    m_ownToken.clear(); // the accounts went with an earlier run
    // m_port is 0 only before the first successful start, so only restarts, which ask for a known
    // port, get the retries.
    const int attempts = m_port == 0 ? 1 : restartAttempts;
    for (int attempt = 1;; ++attempt) {
        auto started = startOnce(arguments);
        if (started || attempt == attempts) {
            return started;
        }
        QThread::msleep(restartPauseMs);
    }
}

Result<void, QString> RelayEmulatorProcess::startOnce(const QStringList& arguments)
{
    // Stays set until the announcement has been read, so a child that exits during startup only
    // fails this call.
    m_ending = true; // an attempt that ends early is reported here, not through died()
    m_process.setProcessChannelMode(m_forwardErrors ? QProcess::ForwardedErrorChannel
                                                    : QProcess::SeparateChannels);
    m_process.start(m_program,
                    QStringList{QStringLiteral("--port"), QString::number(m_port)} + arguments);
    if (!m_process.waitForStarted(startTimeoutMs)) {
        return failed(
            QStringLiteral("the relay emulator did not start: %1").arg(m_process.errorString()));
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            const QString errors = QString::fromLocal8Bit(m_process.readAllStandardError());
            m_process.kill();
            m_process.waitForFinished(exitTimeoutMs);
            return failed(
                QStringLiteral("the relay emulator did not announce its port: %1").arg(errors));
        }
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    static const QRegularExpression announcement(
        QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = announcement.match(line);
    if (!match.hasMatch()) {
        m_process.kill();
        m_process.waitForFinished(exitTimeoutMs);
        return failed(
            QStringLiteral("unexpected first line from the relay emulator: %1").arg(line));
    }
    // Kept for the next start(), which asks for this same port again.
    m_port = static_cast<quint16>(match.captured(1).toUInt());
    m_stalled = false;
    m_ending = false;
    return {};
}

bool RelayEmulatorProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool RelayEmulatorProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return false;
    }
    m_ending = true;
    resume(); // a stopped process would not see SIGTERM
    m_process.terminate();
    if (!m_process.waitForFinished(exitTimeoutMs)) {
        return false;
    }
    // On a time-out this returns false with the child still running; kill() can then end it.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void RelayEmulatorProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_ending = true;
    m_process.kill(); // SIGKILL ends a stopped process too
    m_process.waitForFinished(exitTimeoutMs);
    m_stalled = false;
}

void RelayEmulatorProcess::stall()
{
    // Repeated calls send SIGSTOP only once, and a child that is not running is left alone.
    if (m_stalled || m_process.state() != QProcess::Running) {
        return;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
    m_stalled = true;
}

void RelayEmulatorProcess::resume()
{
    if (!m_stalled) {
        return;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    m_stalled = false;
}

QUrl RelayEmulatorProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl RelayEmulatorProcess::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

QNetworkAccessManager& RelayEmulatorProcess::network()
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
    }
    return *m_network;
}

RelayEmulatorProcess::Reply
RelayEmulatorProcess::send(const QByteArray& method, const QString& pathAndQuery,
                           const QByteArray& body,
                           const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(url(pathAndQuery));
    // Manual redirects hand a 3xx answer back to the caller as it is instead of following it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // A body without a caller-given Content-Type gets application/json; a request without a body
    // gets no default type.
    if (!body.isEmpty() && request.rawHeader("Content-Type").isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    // The unique_ptr deletes the reply when send() returns, whether it finished or was aborted.
    const std::unique_ptr<QNetworkReply> reply(
        body.isEmpty() ? network().sendCustomRequest(request, method)
                       : network().sendCustomRequest(request, method, body));

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(requestTimeoutMs);
    // A reply that had already finished before the connections above would leave the loop waiting
    // the full ten seconds.
    if (!reply->isFinished()) {
        loop.exec();
    }

    Reply result;
    // On the ten-second time-out the reply is aborted, and the Reply keeps status 0, an empty body
    // and no headers.
    if (reply->isFinished()) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        for (const auto& pair : reply->rawHeaderPairs()) {
            result.headers.emplaceBack(pair.first, pair.second);
        }
    } else {
        reply->abort();
    }
    return result;
}

QString RelayEmulatorProcess::signUp()
{
    const Reply reply = send("POST", QStringLiteral("/v1/accounts:signUp?key=test-key"),
                             QByteArrayLiteral("{\"returnSecureToken\":true}"));
    if (!reply.ok()) {
        return {};
    }
    // A body that is not JSON or lacks idToken gives an empty string, just as a failed request
    // does.
    return QJsonDocument::fromJson(reply.body).object().value(u"idToken").toString();
}

RelayEmulatorProcess::Reply RelayEmulatorProcess::database(const QByteArray& method,
                                                           const QString& path,
                                                           const QByteArray& body)
{
    // When the sign-up fails, the token stays empty and the next call tries again; meanwhile this
    // request goes out with an empty auth value.
    if (m_ownToken.isEmpty()) {
        m_ownToken = signUp();
    }
    return send(method, path + QStringLiteral(".json?auth=") + m_ownToken, body);
}

bool RelayEmulatorProcess::control(const QJsonObject& command)
{
    return send("POST", QStringLiteral("/_emulator/control"),
                QJsonDocument(command).toJson(QJsonDocument::Compact))
        .ok();
}

QJsonArray RelayEmulatorProcess::requests()
{
    // A failed request, or a body that is not a JSON array, gives an empty array.
    return QJsonDocument::fromJson(send("GET", QStringLiteral("/_emulator/requests")).body).array();
}

bool RelayEmulatorProcess::resetLog()
{
    return send("POST", QStringLiteral("/_emulator/reset-log")).ok();
}

QJsonValue RelayEmulatorProcess::data()
{
    const Reply reply = send("GET", QStringLiteral("/_emulator/data"));
    // Wrapping the body in brackets lets any top-level value parse: "null" becomes "[null]", one
    // null element, while an empty or broken body yields an empty array and so Undefined.
    const QJsonDocument document = QJsonDocument::fromJson("[" + reply.body + "]");
    return document.array().isEmpty() ? QJsonValue(QJsonValue::Undefined) : document.array().at(0);
}

int RelayEmulatorProcess::openStreams()
{
    const Reply reply = send("GET", QStringLiteral("/_emulator/streams"));
    bool ok = false;
    // trimmed() drops a trailing newline; a non-2xx status and a non-integer body both give -1.
    const int count = reply.body.trimmed().toInt(&ok);
    return reply.ok() && ok ? count : -1;
}

Result<void, QString> RelayEmulatorProcess::waitForStreams(int count,
                                                           std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        // The count is asked for first, so a count already reached returns at once, even with a
        // timeout of zero.
        const int open = openStreams();
        if (open < 0) {
            return Unexpected{QStringLiteral("the relay emulator did not say how many streams "
                                             "it serves")};
        }
        if (open >= count) {
            return {};
        }
        if (deadline.hasExpired()) {
            // The message gives the timeout in seconds, so 2500 ms appears as "2.5".
            return Unexpected{QStringLiteral("%1 of %2 event streams opened on the relay "
                                             "emulator within %3 s")
                                  .arg(open)
                                  .arg(count)
                                  .arg(static_cast<double>(timeout.count()) / 1000)};
        }
        // A short local loop instead of a sleep lets the thread's clients open their streams
        // meanwhile.
        QEventLoop pause;
        QTimer::singleShot(streamPollMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

} // namespace vellumtide::devkit
