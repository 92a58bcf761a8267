#pragma once

#include "ToolError.h"
#include "model/Result.h"

#include <QString>

#include <chrono>

namespace vellumtide::phone {

// Where a desktop listens, as DNS-SD resolved it.
struct DesktopAddress
{
    // Numeric address; an IPv6 link-local one carries its interface ("fe80::1%eth0").
    QString host;
    quint16 port = 0;
    // The advertised instance name (the desktop's name).
    QString name;
};

// Looks for the paired desktop the way the phone does: browses "_vellumtide._tcp" through
// avahi-daemon and takes the first service whose TXT "pairHash" is the pairing's.
class DesktopBrowser final
{
public:
    DesktopBrowser() = delete;

    // Blocks for at most `timeout`. Fails with ExitCode::notFound when no such desktop
    // answered in time or avahi-daemon cannot be reached.
    static Result<DesktopAddress, ToolError> find(const QString& pairHash,
                                                  std::chrono::milliseconds timeout);
};

} // namespace vellumtide::phone
