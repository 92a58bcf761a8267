#pragma once

// How the program's custom-drawn widgets present themselves to assistive technology: the
// role each plays (a status text, a list and its items, a progress bar, a picture, a
// notification card), read by Qt's accessibility bridge. Names and descriptions come from
// the widgets' own accessibleName and accessibleDescription, which they keep current.

namespace vellumtide {

// Registers the roles with Qt's accessibility; calling it again does nothing.
void installAccessibleWidgets();

} // namespace vellumtide
