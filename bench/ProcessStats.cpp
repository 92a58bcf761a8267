#include "ProcessStats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace vellumtide::bench {

namespace {

QString procPath(pid_t pid, const QString& entry)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    return QStringLiteral("/proc/%1/%2").arg(process, entry);
}

// /proc files report a size of 0, so they are read to their end.
Result<QByteArray, QString> readProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{QStringLiteral("cannot read %1").arg(path)};
    return file.readAll();
}

qint64 statusKiB(const QByteArray& status, QByteArrayView key)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QByteArray value = line.mid(key.size()).trimmed();
        const qsizetype unit = value.indexOf(' ');
        return (unit < 0 ? value : value.left(unit)).toLongLong();
    }
    return -1;
}

} // namespace

Result<ProcessStats::Memory, QString> ProcessStats::memory(pid_t pid)
{
    auto status = readProcFile(procPath(pid, QStringLiteral("status")));
    if (!status)
        return Unexpected{status.error()};
    Memory memory{statusKiB(*status, "VmRSS:"), statusKiB(*status, "VmHWM:")};
    if (memory.residentKiB < 0 || memory.peakKiB < 0)
        return Unexpected{QStringLiteral("no VmRSS/VmHWM in the process status")};
    return memory;
}

Result<std::chrono::nanoseconds, QString> ProcessStats::cpuTime(pid_t pid)
{
    const QString tasks = procPath(pid, QStringLiteral("task"));
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return Unexpected{QStringLiteral("cannot list %1").arg(tasks)};
    qint64 total = 0;
    for (const QString& thread : threads) {
        auto schedstat = readProcFile(tasks + u'/' + thread + QStringLiteral("/schedstat"));
        if (!schedstat)
            continue; // the thread ended in the meantime
        bool ok = false;
        const qint64 onCpu = schedstat->split(' ').value(0).toLongLong(&ok);
        if (!ok)
            return Unexpected{QStringLiteral("unreadable schedstat of thread %1").arg(thread)};
        total += onCpu;
    }
    return std::chrono::nanoseconds(total);
}

Result<std::chrono::nanoseconds, QString> ProcessStats::cpuTimeFromStat(pid_t pid)
{
    auto stat = readProcFile(procPath(pid, QStringLiteral("stat")));
    if (!stat)
        return Unexpected{stat.error()};
    // The command name in parentheses may hold spaces; fields are counted after it.
    const qsizetype close = stat->lastIndexOf(')');
    const QList<QByteArray> fields = stat->mid(close + 2).split(' ');
    // After the name: state is field 3, so utime (14) and stime (15) are at 11 and 12.
    if (close < 0 || fields.size() < 13)
        return Unexpected{QStringLiteral("unreadable /proc stat")};
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return std::chrono::nanoseconds(ticks * (1000000000 / perSecond));
}

} // namespace vellumtide::bench
