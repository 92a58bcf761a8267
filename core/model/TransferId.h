#pragma once

#include <QtGlobal>

namespace vellumtide {

// Names one large handoff while it arrives, from its first bytes until its envelope is
// applied or dropped; no two transfers of a process share one. It means nothing else.
using TransferId = quint64;

} // namespace vellumtide
