#!/usr/bin/env bash
# Installs what Vellumtide needs, builds it, and runs the tray program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

app=build/release/app/Vellumtide
if [[ -x $app ]]; then
  # The corner card and the background clipboard need X11 (XWayland under Wayland).
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
  exec "$app" "$@"
fi

cat <<TXT
Built the library (build/release/core/libVellumtideCore.so), its tests and tools.
The tray program is not part of the build yet, so there is nothing to launch.
Run the tests with: bash scripts/run-tests.sh
TXT
