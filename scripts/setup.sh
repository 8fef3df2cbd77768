#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# apt-get skips what is already there, and the package lists are refreshed only
# when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  clang-19 libclang-rt-19-dev
  # llvm-symbolizer for clang 19's sanitizer runtimes (function names in a
  # finding's stack).
  llvm-19
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libbrotli-dev libspdlog-dev libfmt-dev libpugixml-dev libzip-dev
  libre2-dev libhowardhinnant-date-dev
  libsdbus-c++-dev libsystemd-dev dbus dbus-daemon python3
  openssl openssh-server openssh-client
  # make run asks its update host stand-in to offer nothing.
  curl
  # certutil: a browser run trusts a stand-in's authority in the browser's
  # own certificate store.
  libnss3-tools
  # unshare and ip: end-to-end tests and benchmarks run with loopback only.
  util-linux iproute2
  libsecret-1-dev libcpp-httplib-dev
  # A Secret Service for the end-to-end sign-in, on a private session bus.
  gnome-keyring
  ffmpeg
  # The music run measures a rendered loop written as a WAV file.
  sox
  chromium
  # Japanese and Chinese glyphs for the screenshots of the translated interface.
  fonts-noto-cjk
  # The open-file dialog where the desktop has no portal (GTK's, run as a
  # program so that GTK stays out of ours).
  zenity
  # Bringing the window forward on X11 (Xlib), and the X server its test
  # runs against.
  libx11-dev xvfb
)

# The interface is built with Node and npm; Debian's own packages serve, but
# a Node installed another way (with its own npm) is kept as it is.
if ! command -v node >/dev/null; then packages+=(nodejs); fi
if ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
