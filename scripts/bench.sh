#!/usr/bin/env bash
# Runs the speed benchmarks and prints one table with the machine they ran on:
#   1. the HTTP engine's receive side against memcpy (bench/http_rx_bench);
#   2. downloads against curl from a private nginx, and names folded as on a
#      drive that ignores case (bench/download_bench.sh);
#   3. the launcher's start-up: from its start to its window being mapped,
#      under Xvfb (scripts/startup_probe.py), in a private network namespace
#      where nothing answers on port 80, so the run ends at the boot step.
#
#     scripts/bench.sh [RUNS]        (default 5; start-up gets 4 x RUNS)
#
# Run it on an otherwise idle machine: every figure is wall-clock.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=build/bench

bash scripts/install_deps.sh
echo "=== building"
mkdir -p build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_UPDATE_HOST=127.0.0.1 \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target http_rx_bench brennock_launcher -j "$(nproc)" >/dev/null

echo "=== HTTP receive"
rx=$("$build/bench/http_rx_bench" | tee /dev/stderr)

echo "=== downloads"
dl=$(bash bench/download_bench.sh "$runs" | tee /dev/stderr)

echo "=== launcher start-up"
home=$(mktemp -d /tmp/tarq_startup_bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
launcher=$(readlink -f "$build/launcher/brennock_launcher")
su_out=$(unshare -n bash -c '
  ip link set lo up
  cd "$1"
  HOME="$1" xvfb-run -a -s "-screen 0 1280x1024x24" \
    python3 "$2" --title "Brennock Launcher" --runs "$3" -- "$4"
' bench "$home" "$PWD/scripts/startup_probe.py" $((4 * runs)) "$launcher" | tee /dev/stderr)

field() { sed -n "s/$1/\\1/p" <<<"$2" | head -n 1; }
mem_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)

echo
echo "=== results"
printf 'machine: %s cores, %s, %.1f GiB RAM\n' "$(nproc)" \
  "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" "$(awk -v k="$mem_kb" 'BEGIN { print k / 1048576 }')"
{
  printf 'benchmark|result|target\n'
  printf 'HTTP receive, memcpy baseline|%s MiB/s|-\n' "$(field '^memcpy *\([0-9]*\) MiB\/s.*' "$rx")"
  printf 'HTTP receive, Content-Length body|%s MiB/s, %s x memcpy|>= 0.50 x memcpy\n' \
    "$(field '^Content-Length *\([0-9]*\) MiB\/s.*' "$rx")" "$(field '^Content-Length.*ratio to memcpy \([0-9.]*\).*' "$rx")"
  printf 'HTTP receive, chunked body (8 KiB chunks)|%s MiB/s, %s x memcpy|>= 0.30 x memcpy\n' \
    "$(field '^chunked[^0-9]*[0-9]* KiB chunks *\([0-9]*\) MiB\/s.*' "$rx")" "$(field '^chunked.*ratio to memcpy \([0-9.]*\).*' "$rx")"
  printf '512 MiB download, median time ours / curl|%s s / %s s, ratio %s|<= 1.10\n' \
    "$(field '^512 MiB file: median ours \([0-9.]*\) s.*' "$dl")" "$(field '^512 MiB file:.*curl \([0-9.]*\) s.*' "$dl")" \
    "$(field '^512 MiB file:.*ratio \([0-9.]*\).*' "$dl")"
  printf '512 MiB download, peak RSS|%s MB|< 20 MB\n' "$(field '^peak RSS of ours: \([0-9.]*\) MB.*' "$dl")"
  printf '100 000-entry gzip manifest, ours / curl piped to gzip -dc|%s s / %s s, ratio %s|<= 1.0\n' \
    "$(field '^manifest: median ours \([0-9.]*\) s.*' "$dl")" "$(field '^manifest:.*gzip -dc \([0-9.]*\) s.*' "$dl")" \
    "$(field '^manifest:.*ratio \([0-9.]*\).*' "$dl")"
  printf '16 972 names of 470 marks folded, descending classes / in order|%s s / %s s, ratio %s (ASCII names %s s)|<= 1.5\n' \
    "$(field '^names with marks: median descending \([0-9.]*\) s.*' "$dl")" "$(field '^names with marks:.*in order \([0-9.]*\) s.*' "$dl")" \
    "$(field '^names with marks:.*ratio \([0-9.]*\).*' "$dl")" "$(field '^names with marks:.*ASCII names \([0-9.]*\) s.*' "$dl")"
  printf 'launcher start to window shown (%s runs)|median %s ms (min %s, max %s)|-\n' $((4 * runs)) \
    "$(field '^startup_ms.*median=\([0-9.]*\).*' "$su_out")" "$(field '^startup_ms min=\([0-9.]*\).*' "$su_out")" \
    "$(field '^startup_ms.*max=\([0-9.]*\).*' "$su_out")"
} | column -t -s '|'
