#pragma once

// The Wayland clipboard seen from outside this process, through wl-clipboard's programs.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vellumtide::test {

// Runs wl-paste or wl-copy to its end with `input` on its standard input, spinning the
// event loop meanwhile (this process may be the one that answers). Its output; nothing when
// it fails or has not ended within `limit` (on KWin wl-paste never answers while the
// clipboard is empty, or while no window has the focus).
std::optional<QByteArray>
runWlClipboard(const QString& program, const QStringList& arguments, const QByteArray& input = {},
               std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace vellumtide::test
