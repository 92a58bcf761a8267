#include "support/MemoryMapping.h"

#include <QFile>
#include <QList>

namespace vellumtide::test {

std::optional<MemoryMapping> mappingHolding(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::optional<MemoryMapping> found;
    // Read whole: a file of /proc has no size, so QFile sees its end at once.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype blank = line.indexOf(' ');
        // A mapping's line starts with its range; its fields' lines with "Name:".
        if (dash > 0 && blank > dash && !line.first(blank).endsWith(':')) {
            if (found)
                return found;
            bool fromOk = false;
            bool toOk = false;
            const auto from = line.first(dash).toULongLong(&fromOk, 16);
            const auto to = line.sliced(dash + 1, blank - dash - 1).toULongLong(&toOk, 16);
            if (fromOk && toOk && at >= from && at < to)
                found = MemoryMapping{.from = from, .to = to, .flags = {}};
        } else if (found && line.startsWith("VmFlags:")) {
            found->flags = line;
        }
    }
    return found;
}

} // namespace vellumtide::test
