#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vellumtide needs;
# with --with-benchmarks also what the benchmarks use. Idempotent and quick when
# everything is already present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libgcrypt20-dev libssl-dev libsimdjson-dev libavahi-client-dev
  libqrencode-dev libzbar-dev libtesseract-dev libleptonica-dev libbenchmark-dev zlib1g-dev
  libjpeg-dev
  # translations: lupdate and lrelease with their CMake functions, and Qt's own words
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  # fuzzing (libFuzzer)
  clang-14 libclang-rt-14-dev
  # runtime data
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd fonts-dejavu-core
  # test services and probes
  dbus avahi-daemon avahi-utils xvfb xauth xclip x11-utils zbar-tools
  python3-cryptography trayer openbox imagemagick xdotool
  # the accessibility bus and a screen reader's view of the program (the end-to-end scenarios)
  at-spi2-core python3-pyatspi
  # the card's window hints (xcb) and its "Open Link" (xdg-open)
  libxcb1-dev xdg-utils
  # installation checks and the Debian package: its manual page, Debian's package checker,
  # and the firewall tools that read the rules it installs
  desktop-file-utils appstream dpkg-dev file help2man lintian firewalld ufw
  # the Wayland clipboard (data-control, generated with wayland-scanner), and the desktops
  # the "desktops" tests run the program under: sway, KWin and mutter with XWayland, a
  # Wayland terminal to hold the focus (weston's), wl-paste to read the clipboard as a
  # Wayland program does, xhost to let the tests into XWayland under sway's user, grim for
  # screenshots of sway's bar, and Python's D-Bus module for KWin's and mutter's interfaces
  libwayland-dev sway kwin-wayland mutter xwayland weston wl-clipboard iproute2
  x11-xserver-utils grim python3-dbus
)
if [[ ${1:-} == --with-benchmarks ]]; then
  # The load generator and the reference web server.
  packages+=(apache2-utils nginx)
  # The text-recognition set (scripts/make-ocr-set.py): its drawing library, its fonts, and
  # the German and French data its accented screens are read with.
  packages+=(python3-pil fonts-roboto fonts-noto-core tesseract-ocr-deu tesseract-ocr-fra)
fi

# sway refuses to run as root; the Wayland test sessions run it as this user.
wayland_user=vellumtide-wayland
ensure_wayland_user() {
  id "$wayland_user" >/dev/null 2>&1 && return 0
  local sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" useradd --system --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$wayland_user"
}
trap ensure_wayland_user EXIT

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
