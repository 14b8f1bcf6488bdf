#!/usr/bin/env bash
# Installs every Debian package needed to build, test, benchmark and run the
# demo. Does nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libwxgtk3.2-dev libssl-dev zlib1g-dev libzstd-dev libproxy-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth xdotool x11-utils libx11-dev imagemagick fonts-dejavu-core
  nginx curl gzip python3
  minisign zstd tinyproxy
  dpkg-dev fakeroot lintian desktop-file-utils groff-base man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# nginx is started by the tests and the demo on their own ports; the packaged
# service is not needed (and may not start without systemd).
if command -v service >/dev/null 2>&1; then $SUDO service nginx stop >/dev/null 2>&1 || true; fi
# The same for tinyproxy: the tests start their own on free loopback ports.
if command -v service >/dev/null 2>&1; then $SUDO service tinyproxy stop >/dev/null 2>&1 || true; fi
