#!/usr/bin/env bash
# Shows the launcher's whole road on this machine: it installs what is
# missing, builds the launcher for an update server on 127.0.0.1, serves a
# demo update server there on port 80 (nginx, throttled so the download
# takes a few seconds) with a gzip manifest and two small demo client
# builds, and runs the launcher with a temporary HOME.  The launcher
# downloads the newest build, shows its progress, and replaces itself with
# that build, which prints the arguments it was started with: "-l" and the
# launcher's version.
#
# Run as root on Debian:  scripts/demo.sh
# The window opens on $DISPLAY; without a display it runs under Xvfb and a
# picture of the window in mid-download is saved instead.  When port 80 is
# already taken, the server and the launcher run in a private network
# namespace of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$repo/build/demo
demo_root=/downloads/tolvin_v3
# Bytes per second nginx sends each build at: slow enough to watch.
rate=300k
# Demo builds are padded to this size so the download is visible.
build_bytes=1800000

say() { printf '\n=== %s\n' "$*"; }

if [[ ${LAUNCHER_DEMO_STAGE:-} != run ]]; then
  if ((EUID != 0)); then
    echo "demo.sh: run as root (it installs packages and serves on port 80)" >&2
    exit 1
  fi
  say "Installing missing packages"
  bash scripts/install_deps.sh

  say "Building the launcher for the update server 127.0.0.1"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_UPDATE_HOST=127.0.0.1 >/dev/null
  cmake --build "$build" -j "$(nproc)" --target brennock_launcher fake_client

  export LAUNCHER_DEMO_STAGE=run
  if (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then
    say "Port 80 is taken here: running in a private network namespace"
    exec unshare -n "$0"
  fi
  exec "$0"
fi

# ---------------------------------------------------------------- the run
work=$(mktemp -d /tmp/launcher_demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! ip link show lo | grep -q ',UP'; then
  ip link set lo up
fi

say "Preparing the demo update server in $work/srv"
site=$work/srv$demo_root
mkdir -p "$site"
manifest=""
for name in tolvin_client_1.102 tolvin_client_1.101; do
  file=$site/$name
  cp "$build/launcher/fake_client" "$file"
  truncate -s "$build_bytes" "$file"
  printf '%s' "$name" >>"$file"
  hash=$(sha1sum "$file" | cut -c1-40)
  manifest+="$hash $(stat -c %s "$file") $name"$'\n'
done
printf '%s' "$manifest" | gzip -9 >"$site/manifest_macos_executables.txt.gz"
printf '%s' "$manifest" | sed 's/^/    /'

cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx_error.log warn;
events { worker_connections 64; }
http {
    access_log $work/nginx_access.log;
    client_body_temp_path $work/client_body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    types { }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:80;
        root $work/srv;
        limit_rate $rate;
    }
}
EOF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx_error.log" &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
  sleep 0.1
done
echo "nginx serves http://127.0.0.1$demo_root/ (throttled to $rate per second)"

# Inside a private network namespace only a display reached through a
# Unix socket file works; anything else gets a private Xvfb.
display=${DISPLAY:-}
xvfb=0
if [[ -z $display || ($display != :* && ! -S /tmp/.X11-unix/X${display#*:}) ]]; then
  xvfb=1
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  display=:$(head -1 "$work/display")
  say "No display: the launcher runs under Xvfb on $display"
fi

home=$work/home
mkdir -p "$home"
log=$home/Library/Brennock/tolvin_launcher_log.txt
say "Running the launcher with HOME=$home; its debug log follows"
(
  for _ in $(seq 100); do [[ -f $log ]] && break; sleep 0.05; done
  tail -n +1 -F --pid=$$ "$log" 2>/dev/null | sed -u 's/^/    log: /'
) &
pids+=($!)

# A picture of the window in mid-download, taken while the launcher is
# still the launcher: it is held still (SIGSTOP) for the moment of the
# picture, so that it cannot replace itself with the build meanwhile, and
# the picture is converted before the work folder goes away.  When none can
# be taken, one line says why.
take_picture() {
  local pid=$1 shot=$build/demo_splash.png window="" why=""
  rm -f "$shot"
  for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name "Brennock Launcher" 2>/dev/null | head -1) || true
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $window ]]; then
    echo "    (no picture of the window: it did not appear)"
    return
  fi
  # A second into the first download, well before its end.
  for _ in $(seq 150); do
    grep -q "Starting download of file" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  kill -STOP "$pid" 2>/dev/null || true
  if ! DISPLAY=$display xdotool getwindowname "$window" >/dev/null 2>&1; then
    why="the launcher had already replaced itself"
  elif ! DISPLAY=$display xwd -silent -id "$window" -out "$work/splash.xwd" 2>/dev/null; then
    why="xwd could not read the window"
  fi
  kill -CONT "$pid" 2>/dev/null || true
  if [[ -z $why ]] && ! python3 tests/e2e/xwd_to_png.py "$work/splash.xwd" "$shot" 2>"$work/convert.log"; then
    why="the window dump could not be converted: $(tail -n 1 "$work/convert.log")"
  fi
  if [[ -n $why ]]; then
    echo "    (no picture of the window: $why)"
  else
    echo "    (a picture of the window in mid-download: $shot)"
  fi
}

env -i HOME="$home" DISPLAY="$display" PATH="$PATH" "$build/launcher/brennock_launcher" &
launcher=$!
pids+=("$launcher")
if ((xvfb)); then
  take_picture "$launcher"
fi
set +e
wait "$launcher"
status=$?
set -e
sleep 0.5
say "The launcher's process ended with status $status"
echo "Above, the client build that replaced the launcher printed the arguments it was started with."
echo "Now in executables/: $(ls "$home/Library/Brennock/executables" | tr "\n" " ")"
