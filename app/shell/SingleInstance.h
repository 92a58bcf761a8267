#pragma once

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace vellumtide {

// One running program per user. The first start takes a lock file and listens on a local
// socket, both in the user's runtime folder; a later start finds the lock taken, asks the
// running program through the socket to show itself, and ends. A lock or socket left by a
// killed process is recognised (its process is gone) and taken over.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        primary,   // this process runs the program
        secondary, // another process does and has been asked to show itself
        failed     // neither: no lock could be taken and no running program answered
    };

    // `folder` defaults to the runtime folder (XDG_RUNTIME_DIR).
    explicit SingleInstance(const QString& folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or asks the running program to show itself (waiting at most a few
    // seconds for it to answer). Blocks meanwhile: call it before the program starts.
    Role claim();

    static QString defaultFolder();

Q_SIGNALS:
    // A later start asked this (primary) process to show itself.
    void showRequested();

private:
    Role listen();
    bool askRunningToShow(const QDeadlineTimer& deadline) const;
    void readRequest(QLocalSocket* socket);

    const QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace vellumtide
