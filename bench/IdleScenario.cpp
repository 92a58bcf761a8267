#include "IdleScenario.h"

#include "ProcessStats.h"
#include "Sample.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace vellumtide::bench {

namespace {

// A child that has not started its event loop by then is broken.
constexpr int readyTimeoutMs = 30000;
// Start-up work that lingers (a first DNS-SD exchange, lazy loading) is not idling.
constexpr std::chrono::seconds settleTime{1};

// One child process, ended by its PID when this goes.
class Child final
{
public:
    Child(pid_t pid, int output, QString target)
        : m_pid(pid)
        , m_output(output)
        , m_target(std::move(target))
    {}
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    int output() const { return m_output; }
    const QString& target() const { return m_target; }

private:
    pid_t m_pid;
    int m_output;
    QString m_target;
};

Result<std::unique_ptr<Child>, QString> spawnChild(const IdleScenario::Options& options,
                                                   const QString& target)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return Unexpected{QStringLiteral("pipe failed")};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);

    const QList<QByteArray> words{QFile::encodeName(options.program),
                                  "idle-child",
                                  "--target",
                                  target.toUtf8(),
                                  "--key-dir",
                                  QFile::encodeName(options.keyFolder),
                                  "--folder",
                                  QFile::encodeName(options.cacheFolder)};
    std::vector<char*> argv;
    for (const QByteArray& word : words)
        argv.push_back(const_cast<char*>(word.constData()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
        ::close(pipe[0]);
        return Unexpected{QStringLiteral("cannot start %1").arg(options.program)};
    }
    return std::make_unique<Child>(pid, pipe[0], target);
}

// Waits for the child's line "ready".
Result<void, QString> awaitReady(const Child& child)
{
    QByteArray seen;
    while (!seen.contains("ready\n")) {
        pollfd readable{child.output(), POLLIN, 0};
        const int polled = ::poll(&readable, 1, readyTimeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        char chunk[256];
        const ssize_t got = polled > 0 ? ::read(child.output(), chunk, sizeof chunk) : 0;
        if (got <= 0)
            return Unexpected{QStringLiteral("the idle %1 process did not start: %2")
                                  .arg(child.target(), QString::fromUtf8(seen))};
        seen.append(chunk, got);
    }
    return {};
}

void emit(const QString& row, int order, bool reference, const QString& subject, double value,
          const QString& unit, const QString& target)
{
    Sample sample;
    sample.row = row;
    sample.order = order;
    sample.role = reference ? QStringLiteral("ref") : QStringLiteral("ours");
    sample.subject = subject;
    sample.value = value;
    sample.unit = unit;
    sample.target = target;
    sample.print();
}

} // namespace

Result<void, QString> IdleScenario::run(const Options& options)
{
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < options.repetitions; ++i) {
        for (const QString& target : options.targets) {
            auto child = spawnChild(options, target);
            if (!child)
                return Unexpected{child.error()};
            children.push_back(std::move(*child));
        }
    }
    for (const auto& child : children) {
        if (auto ready = awaitReady(*child); !ready)
            return ready;
    }
    std::this_thread::sleep_for(settleTime);

    struct Reading
    {
        ProcessStats::Memory memory;
        std::chrono::nanoseconds cpu{0};
        std::chrono::nanoseconds cpuTicks{0};
    };
    std::vector<Reading> before;
    for (const auto& child : children) {
        auto memory = ProcessStats::memory(child->pid());
        auto cpu = ProcessStats::cpuTime(child->pid());
        auto ticks = ProcessStats::cpuTimeFromStat(child->pid());
        if (!memory || !cpu || !ticks)
            return Unexpected{
                QStringLiteral("cannot read the idle %1 process").arg(child->target())};
        before.push_back({*memory, *cpu, *ticks});
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));

    const QString window = options.seconds == 60
                               ? QStringLiteral("60 s")
                               : QStringLiteral("%1 s, scaled to 60 s").arg(options.seconds);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Child& child = *children[i];
        auto cpu = ProcessStats::cpuTime(child.pid());
        auto ticks = ProcessStats::cpuTimeFromStat(child.pid());
        if (!cpu || !ticks)
            return Unexpected{QStringLiteral("the idle %1 process ended").arg(child.target())};
        const bool reference = child.target() == options.referenceTarget;
        const double perMinute = 60.0 / options.seconds;
        emit(QStringLiteral("6. Idle: CPU time in a minute with nothing arriving (%1)").arg(window),
             6000, reference, child.target(),
             std::chrono::duration<double, std::milli>(*cpu - before[i].cpu).count() * perMinute,
             QStringLiteral("ms"), QStringLiteral("≤ 6 ms"));
        emit(QStringLiteral("6. Idle: the same from /proc/<pid>/stat (10 ms ticks)"), 6001,
             reference, child.target(),
             std::chrono::duration<double, std::milli>(*ticks - before[i].cpuTicks).count() *
                 perMinute,
             QStringLiteral("ms"), QString());
        emit(QStringLiteral("6. Idle: resident memory after start (VmRSS)"), 6010, reference,
             child.target(), double(before[i].memory.residentKiB) / 1024, QStringLiteral("MiB"),
             QStringLiteral("≤ 35 MiB"));
    }
    return {};
}

} // namespace vellumtide::bench
