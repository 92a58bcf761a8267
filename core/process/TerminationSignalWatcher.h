#pragma once

#include "model/Result.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vellumtide {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop, so that the program can leave
// its event loop and shut down in order. The signals' handler only writes a byte into a
// pipe (the one thing a handler may safely do); nothing is blocked, so programs started
// from here (a browser opened for a link) still end on SIGTERM and Ctrl-C.
//
// One watcher at a time; destroying it restores the default handling.
class TerminationSignalWatcher final : public QObject
{
    Q_OBJECT

public:
    // Needs the application object (the notifier uses the thread's event dispatcher).
    static Result<std::unique_ptr<TerminationSignalWatcher>, QString> create();
    ~TerminationSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested();

private:
    // Only create() can make the key, so only create() constructs a watcher.
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };

public:
    TerminationSignalWatcher(ConstructionKey, int readFd, int writeFd);

private:
    void drain();

    int m_readFd;
    int m_writeFd;
    QSocketNotifier m_notifier;
};

} // namespace vellumtide
