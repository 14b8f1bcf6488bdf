#!/usr/bin/env bash
# Builds the Debian packages into build-package/ with CPack's DEB generator:
# ostrand-launcher_<version>_<arch>.deb and, when the admin tool is part of
# the tree, ostrand-publish_<version>_<arch>.deb. Arguments are passed to
# CMake, so a studio packages its own settings, for example:
#   bash scripts/package.sh -DOSTRAND_UPDATE_SERVER=https://updates.example.org \
#       -DOSTRAND_UPDATE_PUBLIC_KEYS=RW... "-DOSTRAND_PACKAGE_MAINTAINER=Studio <ops@example.org>"
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Debian's hardening flags (fortified calls, stack protector, position
# independent code, full RELRO). CMake reads no CPPFLAGS, so the
# preprocessor's go with the compilers'.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "$@" >/dev/null
cmake --build build-package -j2
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls -1 build-package/*.deb
# A package without an update server is a launcher that never updates: the
# last line says so, and how to build one that does.
server=$(sed -n 's/^OSTRAND_UPDATE_SERVER:[A-Z]*=//p' build-package/CMakeCache.txt)
if [ -z "$server" ]; then
  echo "Note: this package has no update server, so its launcher skips every update (unless OSTRAND_UPDATE_SERVER is set where it runs); build it with one: bash scripts/package.sh -DOSTRAND_UPDATE_SERVER=https://updates.example.org"
fi
