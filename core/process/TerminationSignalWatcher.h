#pragma once

#include "model/Result.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vellumtide {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop, through a signalfd, so
// that the program can leave its event loop and shut down in order.
class TerminationSignalWatcher final : public QObject
{
    Q_OBJECT

public:
    // Blocks both signals for the calling thread and the threads it starts later; call it
    // first thing in main(), before anything can start a thread.
    static Result<void, QString> blockTerminationSignals();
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
    TerminationSignalWatcher(ConstructionKey, int fd);

private:
    void drain();

    int m_fd;
    QSocketNotifier m_notifier;
};

} // namespace vellumtide
