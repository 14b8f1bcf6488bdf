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
  minisign zstd tinyproxy squid apache2 lighttpd caddy
  bsdiff xdelta3 libzydis-dev libdivsufsort-dev
  gettext locales
  dpkg-dev fakeroot lintian desktop-file-utils groff-base man-db
)

# Locales the window's translations are tested in.
locales=(de_DE.UTF-8 fr_FR.UTF-8 es_ES.UTF-8 pt_BR.UTF-8 ru_RU.UTF-8 pl_PL.UTF-8)

locales_missing() {
  command -v locale >/dev/null 2>&1 || return 0
  local have l
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  for l in "${locales[@]}"; do
    l=$(tr 'A-Z' 'a-z' <<<"$l" | sed 's/utf-8/utf8/')
    grep -qx "$l" <<<"$have" || return 0
  done
  return 1
}

generate_locales() {
  locales_missing || return 0
  local l
  for l in "${locales[@]}"; do
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen >/dev/null
}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then generate_locales; exit 0; fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# nginx is started by the tests and the demo on their own ports; the packaged
# service is not needed (and may not start without systemd).
if command -v service >/dev/null 2>&1; then $SUDO service nginx stop >/dev/null 2>&1 || true; fi
# Likewise the other servers and proxies the tests start on their own ports.
for service in tinyproxy squid apache2 lighttpd caddy; do
  if command -v service >/dev/null 2>&1; then $SUDO service "$service" stop >/dev/null 2>&1 || true; fi
done
generate_locales
