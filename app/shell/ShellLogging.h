#pragma once

#include <QLoggingCategory>

namespace vellumtide {

// The program's start-up, tray and single-instance messages ("vellumtide.shell").
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace vellumtide
