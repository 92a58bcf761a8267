#pragma once

#include "model/Result.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace vellumtide {

// One running program per user and display. The first start takes a lock file and listens
// on a local socket, both named after the display and kept in a folder of the user's own;
// a later start on the same display finds the lock taken, asks the running program through
// the socket to show itself, and ends. A lock or socket left by a killed process is
// recognised (its process is gone) and taken over.
//
// The folder does not depend on the environment a start inherits (XDG_RUNTIME_DIR differs
// between a desktop session, a terminal and a script), only on the user's id.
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

    // `folder` holds the lock and the socket; `display` tells apart the programs of one
    // user on several displays.
    explicit SingleInstance(const QString& folder = defaultFolder(),
                            const QString& display = displayKey(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or asks the running program to show itself (waiting at most a few
    // seconds for it to answer). Blocks meanwhile: call it before the program starts.
    Role claim();

    // The user's folder under /tmp, else the runtime folder; empty when neither is safe.
    static QString defaultFolder();

    // `parent`/vellumtide-UID, made if missing, once it is checked to be a folder (not a
    // link to one) that `owner` owns and nobody else may enter. Mode 0700 is put back on
    // it when it has been loosened.
    static Result<QString, QString> privateFolder(const QString& parent, uint owner);

    // The display this process shows on, as a file name: DISPLAY without its screen
    // number, else WAYLAND_DISPLAY, else "none".
    static QString displayKey();
    static QString displayKey(const QString& x11Display, const QString& waylandDisplay);

Q_SIGNALS:
    // A later start asked this (primary) process to show itself.
    void showRequested();

private:
    Role listen();
    bool askRunningToShow(const QDeadlineTimer& deadline) const;
    void readRequest(QLocalSocket* socket);

    const QString m_folder;
    const QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace vellumtide
