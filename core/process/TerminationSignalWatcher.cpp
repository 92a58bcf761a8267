#include "process/TerminationSignalWatcher.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace vellumtide {

namespace {

sigset_t terminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

} // namespace

Result<void, QString> TerminationSignalWatcher::blockTerminationSignals()
{
    const sigset_t signals = terminationSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        return Unexpected{QString::fromLocal8Bit(std::strerror(error))};
    }
    return {};
}

Result<std::unique_ptr<TerminationSignalWatcher>, QString> TerminationSignalWatcher::create()
{
    const sigset_t signals = terminationSignals();
    const int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        return Unexpected{QString::fromLocal8Bit(std::strerror(errno))};
    }
    return std::make_unique<TerminationSignalWatcher>(ConstructionKey{}, fd);
}

TerminationSignalWatcher::TerminationSignalWatcher(ConstructionKey, int fd)
    : m_fd(fd)
    , m_notifier(fd, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::drain);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    m_notifier.setEnabled(false);
    ::close(m_fd);
}

void TerminationSignalWatcher::drain()
{
    signalfd_siginfo info{};
    bool received = false;
    while (::read(m_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        received = true;
    }
    if (received) {
        Q_EMIT terminationRequested();
    }
}

} // namespace vellumtide
