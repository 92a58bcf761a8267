/*
 * Defines lcShell; its debug messages stay off unless logging rules enable them.
 */
#include "shell/ShellLogging.h"

namespace vellumtide {

Q_LOGGING_CATEGORY(lcShell, "vellumtide.shell", QtInfoMsg)

} // namespace vellumtide
