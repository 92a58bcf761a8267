#include "shell/SingleInstance.h"

#include "shell/ShellLogging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vellumtide {

namespace {

constexpr QByteArrayView showRequest = "show\n";
// How long a later start waits for the running program: it may still be starting up, with
// the lock taken and the socket not yet listening.
constexpr std::chrono::milliseconds answerWait = std::chrono::seconds(5);
constexpr int connectAttemptMs = 200;
constexpr unsigned long retryPauseMs = 50;

// Joined by hand: QDir would take a display key such as ":0" for a resource path.
QString filePath(const QString& folder, const QString& display, const QString& suffix)
{
    return folder + QStringLiteral("/display-") + display + suffix;
}

bool isAsciiNumber(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "host:display.screen" as "host:display": ":0", ":0.0" and "unix:0" are one display, and the
// screen number only picks a monitor. Anything else is kept as it is. Split by hand, as the
// rest of start-up needs no regular expressions.
QString x11DisplayKey(const QString& display)
{
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0)
        return display;
    QStringView number = QStringView(display).sliced(colon + 1);
    if (const qsizetype dot = number.indexOf(u'.'); dot >= 0) {
        if (!isAsciiNumber(number.sliced(dot + 1)))
            return display;
        number = number.first(dot);
    }
    if (!isAsciiNumber(number))
        return display;
    QStringView host = QStringView(display).first(colon);
    if (host == u"unix")
        host = {};
    QString key = host.toString();
    key.append(u':');
    key.append(number);
    return key;
}

// Every character but ASCII letters, digits and "._:-" as '_', one for each character
// (a surrogate pair is one).
QString withSafeCharacters(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u':' ||
                          c == u'-';
        safe.append(kept ? c : QChar(u'_'));
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return safe;
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& display, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_socketPath(filePath(folder, display, QStringLiteral(".socket")))
    , m_lock(filePath(folder, display, QStringLiteral(".lock")))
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
    auto folder = privateFolder(QStringLiteral("/tmp"), ::getuid());
    if (folder)
        return std::move(folder).value();
    // Another user or a link holds that name, or /tmp is not writable. The runtime folder is
    // private too, but differs between sessions, so starts from elsewhere may miss this one.
    qCWarning(lcShell).noquote() << folder.error() << "- the single-instance lock goes into"
                                 << "the runtime folder instead";
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

Result<QString, QString> SingleInstance::privateFolder(const QString& parent, uint owner)
{
    const QString path = QDir(parent).filePath(QStringLiteral("vellumtide-%1").arg(owner));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return Unexpected{QStringLiteral("cannot create %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    // lstat, not stat: a link planted under this name must not lead elsewhere. In a sticky
    // /tmp only its owner can replace the folder once it is checked.
    struct stat status = {};
    if (::lstat(native.constData(), &status) != 0)
        return Unexpected{QStringLiteral("cannot examine %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    if (!S_ISDIR(status.st_mode))
        return Unexpected{QStringLiteral("%1 is not a folder").arg(path)};
    if (status.st_uid != owner)
        return Unexpected{QStringLiteral("%1 belongs to another user").arg(path)};
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        return Unexpected{QStringLiteral("%1 is open to other users").arg(path)};
    return path;
}

QString SingleInstance::displayKey()
{
    return displayKey(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"));
}

QString SingleInstance::displayKey(const QString& x11Display, const QString& waylandDisplay)
{
    QString key;
    if (!x11Display.isEmpty())
        key = x11DisplayKey(x11Display);
    else if (!waylandDisplay.isEmpty())
        key = waylandDisplay;
    else
        return QStringLiteral("none");
    // A file name of reasonable length: a socket's whole path must stay short.
    key = withSafeCharacters(key);
    constexpr qsizetype longest = 48;
    if (key.size() > longest || key.startsWith(QLatin1Char('.')))
        key = QString::fromLatin1(
            QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    return key;
}

SingleInstance::Role SingleInstance::claim()
{
    if (m_folder.isEmpty()) {
        qCWarning(lcShell) << "no private folder for the single-instance lock";
        return Role::failed;
    }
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
