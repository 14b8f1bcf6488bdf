#!/usr/bin/env bash
# The Debian packages as a player and an admin get them: builds them with
# scripts/package.sh, checks their control fields and file lists with
# dpkg-deb, unpacks them into a temporary root (nothing is installed on this
# machine), runs the unpacked launcher end to end against nginx on 127.0.0.1
# (update, then boot) and the unpacked ostrand-publish's --help, and runs
# lintian, desktop-file-validate and the manual page checks.
#
# Needs the end-to-end test program of the normal build (build/, made by the
# test command; built here when missing) and an X display (xvfb-run otherwise).
# Ends with "package checks: N passed, F failed"; the status is 0 when F is 0.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts the result
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    [ -n "$out" ] && sed 's/^/    /' <<<"$out" | head -n 40
  fi
}
finish() {
  echo "package checks: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
same() { [ "$1" = "$2" ] || { echo "expected: $2"; echo "got:      $1"; return 1; }; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "'$2' not in:"; echo "$1"; return 1; }; }
silent() { local out; out=$("$@" 2>&1) && [ -z "$out" ] || { echo "$out"; return 1; }; }
# The manual page formatted with every warning on; any warning fails.
man_warnings() { local out; out=$(man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null) && [ -z "$out" ] || { echo "$out"; return 1; }; }

work=$(mktemp -d /tmp/ostrand-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The version of the packages, from the one definition in the build.
launcher_version=$(sed -n 's/^set(OSTRAND_LAUNCHER_VERSION "\(.*\)")$/\1/p' CMakeLists.txt)
deb_version() {
  printf 'include(packaging/debian_version.cmake)\nostrand_debian_version("%s" v)\nmessage("${v}")\n' "$1" \
    >"$work/version.cmake"
  cmake -P "$work/version.cmake" 2>&1
}

echo "== Debian version syntax"
while read -r given wanted; do
  check "version $given gives $wanted" same "$(deb_version "$given")" "$wanted"
done <<'EOF'
1.096-mst-alpha1 1.096~mst.alpha1
1.097 1.097
2.0-rc-2 2.0~rc.2
1.1+studio-beta 1.1+studio~beta
EOF
for bad in alpha-1 "1.0 beta" 1.0_x -1.0; do
  check "version '$bad' is refused" contains "$(deb_version "$bad")" "gives no valid Debian version"
done
# A pre-release sorts before its release and after the release before it.
while read -r lower higher; do
  check "$lower sorts before $higher" \
    dpkg --compare-versions "$(deb_version "$lower")" lt "$(deb_version "$higher")"
done <<'EOF'
1.095 1.096-mst-alpha1
1.096-mst-alpha1 1.096-mst-alpha2
1.096-mst-alpha2 1.096
1.096-rc1 1.096
EOF

echo "== Building the packages"
version=$(deb_version "$launcher_version")
arch=$(dpkg --print-architecture)
if ! bash scripts/package.sh >"$work/package.log" 2>&1; then
  tail -n 40 "$work/package.log"
  check "scripts/package.sh builds the packages" false
  finish
fi
# Built without an update server, the script's last line says so and how to
# set one (a build-package folder configured with one before keeps it).
if [ -z "$(sed -n 's/^OSTRAND_UPDATE_SERVER:[A-Z]*=//p' build-package/CMakeCache.txt)" ]; then
  check "scripts/package.sh without a server says so on its last line" \
    contains "$(tail -n 1 "$work/package.log")" "this package has no update server"
  check "... and how to set one" contains "$(tail -n 1 "$work/package.log")" "-DOSTRAND_UPDATE_SERVER="
else
  check "scripts/package.sh with a server adds no note" same "$(grep -c 'no update server' "$work/package.log")" 0
fi
launcher_deb=build-package/ostrand-launcher_${version}_${arch}.deb
publish_deb=build-package/ostrand-publish_${version}_${arch}.deb
check "$launcher_deb is built" test -f "$launcher_deb"
[ -f "$launcher_deb" ] || finish
echo "   $launcher_deb"

# Control fields; Depends comes from dpkg-shlibdeps, so it names the
# libraries the program links.
check_control() {  # check_control DEB PACKAGE SECTION LIBRARY...
  local deb=$1 package=$2 section=$3 info
  shift 3
  info=$(dpkg-deb --info "$deb")
  check "$package: dpkg-deb --info reads it" test -n "$info"
  check "$package: Package" same "$(dpkg-deb -f "$deb" Package)" "$package"
  check "$package: Version" same "$(dpkg-deb -f "$deb" Version)" "$version"
  check "$package: Architecture" same "$(dpkg-deb -f "$deb" Architecture)" "$arch"
  check "$package: Section" same "$(dpkg-deb -f "$deb" Section)" "$section"
  check "$package: Maintainer" test -n "$(dpkg-deb -f "$deb" Maintainer)"
  check "$package: Description with a summary and a long text" \
    test "$(dpkg-deb -f "$deb" Description | grep -c .)" -ge 3
  for library in "$@"; do
    check "$package: Depends on $library" contains "$(dpkg-deb -f "$deb" Depends)" "$library"
  done
}

# The exact list of files with owners and modes, so that a stray or missing
# file, a file outside /usr, or a wrong permission shows.
check_contents() {  # check_contents DEB PACKAGE; expected "mode path" lines on stdin
  local deb=$1 package=$2 listing
  listing=$(dpkg-deb --contents "$deb")
  check "$package: every entry owned by root" \
    same "$(awk '$2 != "root/root"' <<<"$listing")" ""
  check "$package: every folder is drwxr-xr-x" \
    same "$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$listing")" ""
  check "$package: files and modes" \
    same "$(awk '$1 !~ /^d/ {print $1, $6}' <<<"$listing" | sort -k2)" "$(sort -k2)"
}

check_docs() {  # check_docs UNPACKED_ROOT PACKAGE
  local doc=$1/usr/share/doc/$2
  check "$2: copyright in the machine-readable format" \
    same "$(head -n 1 "$doc/copyright")" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  check "$2: changelog.gz is gzip without name or time" plain_gzip "$doc/changelog.gz"
  check "$2: changelog's newest entry is this version" \
    contains "$(gzip -dc "$doc/changelog.gz" | head -n 1)" "($version)"
}

# No symbol table, debug information or compiler notes left in the program.
stripped() { ! readelf -S "$1" | grep -E '\.(symtab|debug_info|comment)\b'; }
# A valid gzip file whose header holds no time stamp (bytes 4-7) and no name
# (flag bit 3), as gzip -n writes it.
plain_gzip() {
  gzip -t "$1" && same "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" 0000000000
}

echo "== ostrand-launcher package"
check_control "$launcher_deb" ostrand-launcher games libwxgtk3.2 libssl3 zlib1g libzstd1 libzydis4.0 libc6
check "ostrand-launcher: Recommends the desktop proxy plugins" \
  same "$(dpkg-deb -f "$launcher_deb" Recommends)" "libproxy1-plugin-gsettings, libproxy1-plugin-kconfig"
check_contents "$launcher_deb" ostrand-launcher <<'EOF'
-rwxr-xr-x ./usr/games/ostrand-launcher
-rw-r--r-- ./usr/share/applications/ostrand-launcher.desktop
-rw-r--r-- ./usr/share/doc/ostrand-launcher/changelog.gz
-rw-r--r-- ./usr/share/doc/ostrand-launcher/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/ostrand-launcher.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/ostrand-launcher.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/ostrand-launcher.png
-rw-r--r-- ./usr/share/locale/de/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/locale/es/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/locale/fr/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/locale/pl/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/locale/pt_BR/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/locale/ru/LC_MESSAGES/ostrand-launcher.mo
-rw-r--r-- ./usr/share/man/man6/ostrand-launcher.6.gz
EOF

unpacked=$work/root
mkdir -p "$unpacked"
check "dpkg-deb -x unpacks ostrand-launcher" dpkg-deb -x "$launcher_deb" "$unpacked"
launcher=$unpacked/usr/games/ostrand-launcher
check "ostrand-launcher is stripped" stripped "$launcher"
check_docs "$unpacked" ostrand-launcher
for language in de es fr pl pt_BR ru; do
  check "the $language catalog is a valid catalog" \
    msgunfmt -o /dev/null "$unpacked/usr/share/locale/$language/LC_MESSAGES/ostrand-launcher.mo"
done
desktop=$unpacked/usr/share/applications/ostrand-launcher.desktop
check "desktop entry passes desktop-file-validate" silent desktop-file-validate "$desktop"
check "desktop entry starts the installed program" \
  same "$(grep -E '^(Exec|Icon|Name|Categories)=' "$desktop")" \
  "$(printf 'Name=Ostrand Launcher\nExec=/usr/games/ostrand-launcher\nIcon=ostrand-launcher\nCategories=Game;')"
for size in 48 128 256; do
  check "icon of ${size}x${size} pixels, RGBA" \
    contains "$(file "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/ostrand-launcher.png")" \
    "PNG image data, $size x $size, 8-bit/color RGBA"
done
check "packaged manual page has no warnings" man_warnings "$unpacked/usr/share/man/man6/ostrand-launcher.6.gz"

echo "== The unpacked launcher, end to end against nginx"
e2e=build/tests/launcher/test_launcher_e2e
if [ ! -x "$e2e" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j2 --target test_launcher_e2e >/dev/null
fi
run_e2e() {
  local filter=--gtest_filter=launcher_e2e.fresh_install_then_up_to_date:launcher_e2e.help_and_unknown_options
  if [ -n "${DISPLAY:-}" ]; then
    OSTRAND_TEST_LAUNCHER=$launcher "$e2e" "$filter"
  else
    OSTRAND_TEST_LAUNCHER=$launcher xvfb-run -a -s "-screen 0 1280x1024x24" "$e2e" "$filter"
  fi
}
check "unpacked ostrand-launcher updates from nginx and boots the client" run_e2e

echo "== ostrand-publish package"
if [ -x build-package/publish/ostrand-publish ]; then
  check "$publish_deb is built" test -f "$publish_deb"
  if [ -f "$publish_deb" ]; then
    check_control "$publish_deb" ostrand-publish utils libssl3 libzydis4.0 libdivsufsort3 libc6
    check_contents "$publish_deb" ostrand-publish <<'EOF'
-rwxr-xr-x ./usr/bin/ostrand-publish
-rw-r--r-- ./usr/share/doc/ostrand-publish/changelog.gz
-rw-r--r-- ./usr/share/doc/ostrand-publish/copyright
-rw-r--r-- ./usr/share/man/man1/ostrand-publish.1.gz
EOF
    check "dpkg-deb -x unpacks ostrand-publish" dpkg-deb -x "$publish_deb" "$unpacked"
    check "ostrand-publish is stripped" stripped "$unpacked/usr/bin/ostrand-publish"
    check_docs "$unpacked" ostrand-publish
    check "packaged ostrand-publish manual page has no warnings" \
      man_warnings "$unpacked/usr/share/man/man1/ostrand-publish.1.gz"
    help=$("$unpacked/usr/bin/ostrand-publish" --help 2>&1)
    check "unpacked ostrand-publish --help exits with 0" "$unpacked/usr/bin/ostrand-publish" --help
    for command in keygen add sign verify prune; do
      check "ostrand-publish --help names $command" contains "$help" "$command"
    done
  fi
else
  check "no ostrand-publish package without the tool" test ! -e "$publish_deb"
  echo "   (ostrand-publish is not part of this build)"
fi

echo "== lintian"
lintian_status=0
lintian --fail-on error build-package/*.deb >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" | sed 's/^/   /'
check "lintian reports no errors" test "$lintian_status" -eq 0

echo "== Sources"
check "desktop entry made from resources/ passes desktop-file-validate" \
  silent desktop-file-validate build-package/launcher/ostrand-launcher.desktop
for page in packaging/man/*.[1-9]; do
  check "groff -ww -z $page" silent groff -ww -z -man "$page"
  check "man --warnings -l $page" man_warnings "$page"
done

finish
