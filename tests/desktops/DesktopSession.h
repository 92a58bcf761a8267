#pragma once

// The Wayland session that support/run-in-wayland.sh runs a desktop test in, as the test sees
// it from outside the program: where the compositor leaves room for windows, whether its
// terminal keeps the keyboard, and (under sway) its bar and its screen. Every call blocks
// until the tool it runs has answered.

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace vellumtide::test {

// "sway", "kwin" or "mutter", from VELLUMTIDE_COMPOSITOR.
QString compositorName();

// The primary output's area that windows may take: under sway its focused workspace's (the
// bar left out); elsewhere the X11 work area the compositor sets (_NET_WORKAREA), else the
// whole screen.
QRect workArea();

// Whether the Wayland terminal the session started holds the keyboard, by the compositor's
// own account (sway's tree, KWin's active window; under mutter its seat answers a client).
bool terminalHasKeyboard();

// The X11 window the compositor calls active (_NET_ACTIVE_WINDOW) as a number; 0 while a
// Wayland window is; nothing when the property is not set.
std::optional<qulonglong> activeX11Window();

// sway's bar: the strip of the output outside the workspace, nothing before it shows.
std::optional<QRect> swayBar();

// A screenshot of `area` taken by grim (wlroots); a null image when it fails.
QImage grimShot(const QRect& area);

} // namespace vellumtide::test
