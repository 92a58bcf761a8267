#pragma once

#include <QString>

namespace vellumtide::phone {

// The tool's exit statuses; scripts and tests tell the failures apart by them.
enum class ExitCode : int
{
    ok = 0,
    // The command line was not accepted.
    usage = 2,
    // No pairing is stored yet: run "pair" first.
    noPairing = 3,
    // A file, image or pairing that cannot be used.
    badInput = 4,
    // No desktop with this pairing answered on the local network, or avahi-daemon is absent.
    notFound = 5,
    // The desktop or the relay could not be reached, or the relay's sign-in failed.
    unreachable = 6,
    // The desktop or the relay answered with a status outside 200-299.
    rejected = 7,
};

// Why a command failed: its exit status and one line for the user.
struct ToolError
{
    ExitCode code = ExitCode::badInput;
    QString message;
};

} // namespace vellumtide::phone
