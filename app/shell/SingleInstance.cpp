#include "shell/SingleInstance.h"

#include "shell/ShellLogging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace vellumtide {

namespace {

constexpr QByteArrayView showRequest = "show\n";
// How long a later start waits for the running program: it may still be starting up, with
// the lock taken and the socket not yet listening.
constexpr std::chrono::milliseconds answerWait = std::chrono::seconds(5);
constexpr int connectAttemptMs = 200;
constexpr unsigned long retryPauseMs = 50;

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_socketPath(QDir(folder).filePath(QStringLiteral("vellumtide.socket")))
    , m_lock(QDir(folder).filePath(QStringLiteral("vellumtide.lock")))
{
    // A live holder keeps the lock however long it runs; only a dead one loses it.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

QString SingleInstance::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Role SingleInstance::claim()
{
    const QDeadlineTimer deadline(answerWait);
    for (;;) {
        if (m_lock.tryLock(0))
            return listen();
        if (m_lock.error() != QLockFile::LockFailedError) {
            qCWarning(lcShell).noquote()
                << "cannot create the single-instance lock in" << QFileInfo(m_socketPath).path();
            return Role::failed;
        }
        if (askRunningToShow(deadline))
            return Role::secondary;
        if (deadline.hasExpired())
            return Role::failed;
        // The holder is starting up (not listening yet) or has just died (its lock is
        // free on the next turn). Neither announces itself, so look again shortly.
        QThread::msleep(retryPauseMs);
    }
}

SingleInstance::Role SingleInstance::listen()
{
    // Holding the lock, any socket file left here belongs to a process that is gone.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // The program still runs; later starts then cannot reach it and say so.
        qCWarning(lcShell).noquote()
            << "cannot listen for later starts:" << m_server->errorString();
        return Role::primary;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket] { readRequest(socket); });
            readRequest(socket);
        }
    });
    return Role::primary;
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(showRequest.size() + 1);
    if (line == showRequest)
        Q_EMIT showRequested();
    socket->disconnectFromServer();
}

bool SingleInstance::askRunningToShow(const QDeadlineTimer& deadline) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectAttemptMs))
        return false;
    socket.write(showRequest.data(), showRequest.size());
    socket.flush();
    // The running program hangs up once it has read the request.
    return socket.state() == QLocalSocket::UnconnectedState ||
           socket.waitForDisconnected(int(std::max<qint64>(deadline.remainingTime(), 1)));
}

} // namespace vellumtide
