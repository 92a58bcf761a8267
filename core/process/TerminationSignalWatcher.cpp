/*
 * Turns SIGTERM and SIGINT into a Qt signal through a self-pipe. create() opens a non-blocking
 * pipe, claims the process-wide write-end slot and installs the handler. The handler writes one
 * byte per signal into the pipe. A socket notifier on the read end calls drain(), which empties
 * the pipe and emits terminationRequested. The destructor undoes these steps in reverse.
 */
#include "process/TerminationSignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace vellumtide {

namespace {

constexpr std::array terminationSignals{SIGTERM, SIGINT};

// A signal handler reaches nothing but globals; this holds the pipe's write end while a
// watcher exists, -1 otherwise.
std::atomic<int> signalPipeWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int)
{
    // The handler may interrupt code between a failed call and its errno check, so errno is put
    // back on the way out.
    const int savedErrno = errno;
    const int fd = signalPipeWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void setDisposition(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : terminationSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

Result<std::unique_ptr<TerminationSignalWatcher>, QString> TerminationSignalWatcher::create()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return Unexpected{lastError()};
    }
    int expected = -1;
    // Publishes the write end only if no watcher holds the slot; a second create() closes its own
    // pipe and fails.
    if (!signalPipeWriteFd.compare_exchange_strong(expected, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return Unexpected{QStringLiteral("a termination signal watcher already exists")};
    }
    // Installed only after the slot holds the write end, so the first delivered signal already
    // finds a pipe.
    setDisposition(onTerminationSignal);
    return std::make_unique<TerminationSignalWatcher>(ConstructionKey{}, fds[0], fds[1]);
}

TerminationSignalWatcher::TerminationSignalWatcher(ConstructionKey, int readFd, int writeFd)
    : m_readFd(readFd)
    , m_writeFd(writeFd)
    , m_notifier(readFd, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::drain);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    // Default handling comes back before the slot is cleared and the pipe is closed.
    setDisposition(SIG_DFL);
    signalPipeWriteFd.store(-1);
    m_notifier.setEnabled(false);
    ::close(m_readFd);
    ::close(m_writeFd);
}

void TerminationSignalWatcher::drain()
{
    std::array<char, 64> bytes{};
    bool received = false;
    // The read end is non-blocking, so the loop stops once the pipe is empty; several pending
    // signals yield one emission.
    while (::read(m_readFd, bytes.data(), bytes.size()) > 0) {
        received = true;
    }
    if (received) {
        Q_EMIT terminationRequested();
    }
}

} // namespace vellumtide
