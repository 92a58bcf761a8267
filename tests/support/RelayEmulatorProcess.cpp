#include "support/RelayEmulatorProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

namespace vellumtide::test {

namespace {

// Starting takes milliseconds; ten seconds leaves room for a loaded sanitizer build.
constexpr int startTimeoutMs = 10000;
constexpr int requestTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;

} // namespace

QByteArray RelayEmulatorProcess::Reply::header(const QByteArray& name) const
{
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

RelayEmulatorProcess::RelayEmulatorProcess()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

RelayEmulatorProcess::~RelayEmulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

QString RelayEmulatorProcess::binaryPath()
{
    return QStringLiteral(VELLUMTIDE_TOOLS_DIR "/vellumtide-relay-emulator");
}

bool RelayEmulatorProcess::start(const QStringList& extraArguments)
{
    const QString program = binaryPath();
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("the relay emulator is missing at %1: build the target "
                                 "vellumtide-relay-emulator")
                      .arg(program);
        return false;
    }
    // A test that aborts skips every destructor; the emulator then ends with it instead of
    // outliving the run.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(program,
                    QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extraArguments);
    if (!m_process.waitForStarted(startTimeoutMs)) {
        m_error =
            QStringLiteral("the relay emulator did not start: %1").arg(m_process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_error = QStringLiteral("the relay emulator did not announce its port: %1")
                          .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
            return false;
        }
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    static const QRegularExpression announcement(QStringLiteral("^listening on (http://\\S+)$"));
    const auto match = announcement.match(line);
    if (!match.hasMatch()) {
        m_error = QStringLiteral("unexpected first line from the relay emulator: %1").arg(line);
        return false;
    }
    m_baseUrl = QUrl(match.captured(1));
    return true;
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
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QUrl RelayEmulatorProcess::url(const QString& pathAndQuery) const
{
    return QUrl(m_baseUrl.toString() + pathAndQuery);
}

RelayEmulatorProcess::Reply
RelayEmulatorProcess::send(const QByteArray& method, const QString& pathAndQuery,
                           const QByteArray& body,
                           const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(url(pathAndQuery));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    if (!body.isEmpty() && request.rawHeader("Content-Type").isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    const std::unique_ptr<QNetworkReply> reply(
        body.isEmpty() ? m_network.sendCustomRequest(request, method)
                       : m_network.sendCustomRequest(request, method, body));

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(requestTimeoutMs);
    if (!reply->isFinished()) {
        loop.exec();
    }

    Reply result;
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
    return QJsonDocument::fromJson(reply.body).object().value(u"idToken").toString();
}

RelayEmulatorProcess::Reply RelayEmulatorProcess::database(const QByteArray& method,
                                                           const QString& path,
                                                           const QByteArray& body)
{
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
    return QJsonDocument::fromJson(send("GET", QStringLiteral("/_emulator/requests")).body).array();
}

bool RelayEmulatorProcess::resetLog()
{
    return send("POST", QStringLiteral("/_emulator/reset-log")).ok();
}

QJsonValue RelayEmulatorProcess::data()
{
    const Reply reply = send("GET", QStringLiteral("/_emulator/data"));
    const QJsonDocument document = QJsonDocument::fromJson("[" + reply.body + "]");
    return document.array().isEmpty() ? QJsonValue(QJsonValue::Undefined) : document.array().at(0);
}

int RelayEmulatorProcess::openStreams()
{
    const Reply reply = send("GET", QStringLiteral("/_emulator/streams"));
    bool ok = false;
    const int count = reply.body.trimmed().toInt(&ok);
    return reply.ok() && ok ? count : -1;
}

} // namespace vellumtide::test
