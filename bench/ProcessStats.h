#pragma once

// Resident memory and CPU time of a process, read from /proc.

#include "model/Result.h"

#include <QString>

#include <sys/types.h>

#include <chrono>

namespace vellumtide::bench {

class ProcessStats final
{
public:
    ProcessStats() = delete;

    struct Memory
    {
        qint64 residentKiB = 0; // VmRSS
        qint64 peakKiB = 0;     // VmHWM: the most resident at any moment so far
    };

    // `pid` 0 means this process.
    static Result<Memory, QString> memory(pid_t pid = 0);

    // CPU time of all the process's threads, in nanoseconds: the sum of the first field of
    // /proc/<pid>/task/*/schedstat. /proc/<pid>/stat counts in clock ticks (10 ms), too
    // coarse for an idle process that should use a few milliseconds a minute.
    static Result<std::chrono::nanoseconds, QString> cpuTime(pid_t pid);

    // utime + stime of /proc/<pid>/stat, in clock ticks converted to nanoseconds; a
    // cross-check of cpuTime at coarse resolution.
    static Result<std::chrono::nanoseconds, QString> cpuTimeFromStat(pid_t pid);
};

} // namespace vellumtide::bench
