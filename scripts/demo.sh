#!/usr/bin/env bash
# The launcher for real, on this machine: installs what it needs, builds,
# publishes a few builds of the sample client with ostrand-publish into a
# signed update area served by a demo update server (nginx on 127.0.0.1, a
# free port), checks it with ostrand-publish verify, runs ostrand-launcher
# (built with the demo's public key) against it (under xvfb-run when there is
# no display), and shows what the booted client was given. The demo key pair
# stays in build-demo/demo-keys/ so that the launcher is built with it once.
# Everything temporary is removed at the end; the screenshot of the window
# and this run's part of the debug log are kept in OSTRAND_DEMO_OUT (default
# /tmp/ostrand-demo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${OSTRAND_DEMO_OUT:-/tmp/ostrand-demo}
debug_log=/tmp/ostrand_tamsel_launcher.txt

# Second stage, run on the display: the launcher, and a screenshot taken
# while it downloads.
if [ "${1:-}" = "--on-display" ]; then
  (
    for _ in $(seq 1 100); do  # up to 10 s for the window
      id=$(xdotool search --onlyvisible --name '^Ostrand Launcher$' 2>/dev/null | head -n1 || true)
      [ -n "$id" ] && break
      sleep 0.1
    done
    sleep 1
    [ -n "$id" ] && import -window "$id" "$out/window.png" 2>/dev/null || true
  ) &
  shooter=$!
  status=0
  "$DEMO_LAUNCHER" || status=$?
  wait "$shooter" || true
  exit "$status"
fi

bash scripts/install-deps.sh

echo "== Building the publishing tool, the demo key, the launcher (with that key) and the sample client"
keys=$root/build-demo/demo-keys
publish=$root/build-demo/publish/ostrand-publish
# The demo's secret key is encrypted like any admin's; the passphrase comes
# from the environment so that the demo runs without a terminal.
export OSTRAND_PUBLISH_PASSPHRASE=demo-passphrase
cmake -S . -B build-demo -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j2 --target ostrand-publish >/dev/null
if [ ! -f "$keys/demo.pub" ]; then
  mkdir -p "$keys"
  "$publish" keygen --key "$keys/demo.pem" --pub "$keys/demo.pub" | sed 's/^/    /'
fi
public_key=$(sed -n 2p "$keys/demo.pub")
cmake -S . -B build-demo -DOSTRAND_UPDATE_PUBLIC_KEYS="$public_key" >/dev/null
cmake --build build-demo -j2 --target ostrand-launcher ostrand-sample-client >/dev/null

work=$(mktemp -d /tmp/ostrand-demo-work-XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"
rm -f "$out/window.png" "$out/launcher-log.txt"

echo "== Publishing three builds of the sample client with ostrand-publish (oldest first, one beta)"
area=$work/www/downloads/tamsel_v3
mkdir -p "$area" "$work/builds"
for build in tamsel_1.098 tamsel_1.099 tamsel_1.100_beta; do
  label=${build#tamsel_}
  cc -O2 -DCLIENT_BUILD="\"${label/_/ }\"" tools/sample_client.c -o "$work/builds/$build"
  # Padding after the program (it still runs) so that the download takes a
  # moment and its progress shows.
  head -c 3000000 /dev/zero >>"$work/builds/$build"
  beta=""
  [[ $build == *beta* ]] && beta=--beta
  "$publish" add "$area" "$work/builds/$build" $beta --key "$keys/demo.pem" | sed 's/^/    /'
done
echo "The list, newest first:"
gzip -dc "$area/manifest_macos_executables.txt.gz" | sed 's/^/    /'
echo "Its signature:"
sed 's/^/    /' "$area/manifest_macos_executables.txt.gz.minisig"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root root;"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
$user_line
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /downloads/tamsel_v3/tamsel { limit_rate 1m; }
  }
}
EOF
/usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
echo "== Demo update server: http://127.0.0.1:$port/downloads/tamsel_v3/"
echo "== ostrand-publish verify 127.0.0.1:$port --pub build-demo/demo-keys/demo.pub"
"$publish" verify "127.0.0.1:$port" --pub "$keys/demo.pub" | sed 's/^/    /'

export HOME=$work/home
unset XDG_DATA_HOME
mkdir -m 700 "$HOME"
export OSTRAND_UPDATE_SERVER=127.0.0.1:$port
export DEMO_LAUNCHER=$root/build-demo/launcher/ostrand-launcher
log_start=$(( $(stat -c %s "$debug_log" 2>/dev/null || echo 0) + 1 ))

echo "== Running ostrand-launcher (HOME=$HOME)"
status=0
if [ -n "${DISPLAY:-}" ]; then
  bash "$0" --on-display || status=$?
else
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --on-display || status=$?
fi
# A log of 1 MiB or more was moved to .old when the run started.
if [ "$(stat -c %s "$debug_log" 2>/dev/null || echo 0)" -lt $((log_start - 1)) ]; then log_start=1; fi
tail -c +"$log_start" "$debug_log" >"$out/launcher-log.txt" 2>/dev/null || true

echo "== Done (status $status)"
config_dir=$HOME/.local/share/Ostrand
echo "Files in the configuration directory $config_dir:"
(cd "$config_dir" && find . -type f | sort | sed 's/^/    /')
echo "bootname.txt: $(cat "$config_dir/bootname.txt" 2>/dev/null)"
if [ -f "$out/window.png" ]; then
  echo "Screenshot of the window: $out/window.png"
else
  echo "No screenshot was taken."
fi
echo "This run's debug log:     $out/launcher-log.txt"
exit "$status"
