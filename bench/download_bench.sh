#!/usr/bin/env bash
# Download speed and memory of tarq_http_downloader against curl, from a
# private nginx on loopback:
#   1. a 512 MiB file: ours (file mode) and `curl -o`, alternating, RUNS each;
#      prints the median time ratio ours / curl (target: at most 1.10) and our
#      peak RSS (target: under 20 MB);
#   2. a gzip manifest of 100 000 entries: http_fetch_remote_manifest_data
#      (fetch, inflate, parse) against `curl | gzip -dc` (target: ratio at
#      most 1.0);
#   3. names as a drive that ignores case folds them (fetch, parse, repeat
#      check, local look-up): 16 972 names of 5 digits and 470 combining
#      marks in descending class order, the worst order for putting marks in
#      canonical order, against the same marks already in order (target:
#      ratio at most 1.5) and against ASCII names as long.
# Times are wall-clock per process, start-up included, for both sides.
#
#     bench/download_bench.sh [RUNS]        (default 5)
#
# Downloaded files go to OUT_DIR (default /dev/shm, a tmpfs, so that the
# disk's write-back speed does not swamp the comparison; our downloader also
# syncs the file before it reports success, which curl does not).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
marks_target=1.5
build=build/bench-download
out_dir=${OUT_DIR:-/dev/shm}
[[ -d $out_dir ]] || out_dir=/tmp

echo "=== building"
mkdir -p build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target tarq_updater tarq_socket tarq_core tarq_client_core tarq_common_util >/dev/null
g++ -O2 -std=c++17 -Wall -Wextra -Iinclude -Itarq_core -Itarq_socket -Itarq_updater -Itarq_client_core \
  bench/download_bench.cpp -o "$build/download_bench" \
  -Wl,--start-group "$build/tarq_updater/libtarq_updater.a" "$build/tarq_socket/libtarq_socket.a" \
  "$build/tarq_core/libtarq_core.a" "$build/tarq_client_core/libtarq_client_core.a" \
  "$build/launcher/libtarq_common_util.a" -Wl,--end-group -lssl -lcrypto -lz -pthread

work=$(mktemp -d /tmp/tarq_download_bench.XXXXXX)
out=$(mktemp -d "$out_dir/tarq_download_bench_out.XXXXXX")
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work" "$out"
}
trap cleanup EXIT

echo "=== data"
mkdir -p "$work/root"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$work/root/big.bin"
python3 - "$work/root/manifest.txt.gz" <<'EOF'
import gzip, sys
with gzip.open(sys.argv[1], "wt", newline="\n") as f:
    f.write("# bench manifest\n")
    for i in range(100000):
        f.write("%032x %10d builds/client_build_%06d.bin\n" % (i * 2654435761 % (1 << 128), i * 4099, i))
EOF
python3 - "$work/root" <<'EOF'
import gzip, sys
# Classes 240, 234, 233, 232, 230, 220, 216, 202 and 1: two-byte marks, so
# that 470 of them and the digits fill a line the parser keeps (the text
# stays under the fetch's 16 MiB).
descending = [0x0345, 0x035D, 0x035C, 0x0315, 0x0301, 0x0316, 0x031B, 0x0327, 0x0334]
marks = [m for m in descending for _ in range(470 // len(descending))]
marks += [descending[-1]] * (470 - len(marks))
names = {
    "marks_descending": "".join(map(chr, marks)),
    "marks_in_order": "".join(map(chr, reversed(marks))),
}
names["ascii"] = "x" * len(names["marks_descending"].encode())
for kind, tail in names.items():
    with gzip.open("%s/%s.txt.gz" % (sys.argv[1], kind), "wt", encoding="utf-8", newline="\n") as f:
        for i in range(16972):
            f.write("%010x %d %05d%s\n" % (i, i, i, tail))
EOF

python3 tests/servers/nginx_server.py --root "$work/root" --ready-file "$work/port" >/dev/null &
server_pid=$!
for _ in $(seq 200); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(cat "$work/port")
url=http://127.0.0.1:$port

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_times=() curl_times=() peak_kb=0
echo "=== 512 MiB file, $runs runs each"
for i in $(seq "$runs"); do
  t0=$(now)
  report=$("$build/download_bench" file "$port" /big.bin "$out/ours.bin")
  t1=$(now)
  cmp -s "$out/ours.bin" "$work/root/big.bin" || { echo "our download differs"; exit 1; }
  rm -f "$out/ours.bin"
  kb=$(sed 's/.*peak_rss_kb=\([0-9]*\).*/\1/' <<<"$report")
  ((kb > peak_kb)) && peak_kb=$kb
  ours_times+=("$(elapsed "$t0" "$t1")")

  t0=$(now)
  curl -s -o "$out/curl.bin" "$url/big.bin"
  t1=$(now)
  rm -f "$out/curl.bin"
  curl_times+=("$(elapsed "$t0" "$t1")")
  echo "run $i: ours ${ours_times[-1]} s, curl ${curl_times[-1]} s"
done
ours_median=$(printf '%s\n' "${ours_times[@]}" | median)
curl_median=$(printf '%s\n' "${curl_times[@]}" | median)

ours_m=() curl_m=() entries=0
echo "=== 100 000-entry gzip manifest, $runs runs each"
for i in $(seq "$runs"); do
  t0=$(now)
  report=$("$build/download_bench" manifest "$port" /manifest.txt.gz)
  t1=$(now)
  entries=$(sed 's/.*entries=\([0-9]*\).*/\1/' <<<"$report")
  ours_m+=("$(elapsed "$t0" "$t1")")
  t0=$(now)
  curl -s "$url/manifest.txt.gz" | gzip -dc >/dev/null
  t1=$(now)
  curl_m+=("$(elapsed "$t0" "$t1")")
  echo "run $i: ours ${ours_m[-1]} s ($entries entries), curl | gzip -dc ${curl_m[-1]} s"
done
((entries == 100000)) || { echo "parsed $entries entries, not 100000"; exit 1; }
ours_m_median=$(printf '%s\n' "${ours_m[@]}" | median)
curl_m_median=$(printf '%s\n' "${curl_m[@]}" | median)

declare -A names_times=()
echo "=== 16 972 names folded as on a drive that ignores case, $runs runs each"
for i in $(seq "$runs"); do
  line="run $i:"
  for kind in marks_descending marks_in_order ascii; do
    t0=$(now)
    report=$("$build/download_bench" manifest "$port" "/$kind.txt.gz" ignoring-case)
    t1=$(now)
    entries=$(sed 's/.*entries=\([0-9]*\).*/\1/' <<<"$report")
    ((entries == 16972)) || { echo "$kind: parsed $entries entries, not 16972"; exit 1; }
    names_times[$kind]+="$(elapsed "$t0" "$t1") "
    line+=" $kind $(elapsed "$t0" "$t1") s"
  done
  echo "$line"
done
names_median() { printf '%s\n' ${names_times[$1]} | median; }

echo "=== results"
awk -v o="$ours_median" -v c="$curl_median" -v kb="$peak_kb" -v mo="$ours_m_median" -v mc="$curl_m_median" \
    -v nd="$(names_median marks_descending)" -v no="$(names_median marks_in_order)" -v na="$(names_median ascii)" \
    -v nt="$marks_target" 'BEGIN {
  r = o / c; m = mo / mc; n = nd / no
  printf "512 MiB file: median ours %.3f s, curl %.3f s, ratio %.3f (target <= 1.10) %s\n", o, c, r, r <= 1.10 ? "ok" : "MISSED"
  printf "peak RSS of ours: %.1f MB (target < 20 MB) %s\n", kb / 1024, kb / 1024 < 20 ? "ok" : "MISSED"
  printf "manifest: median ours %.3f s, curl | gzip -dc %.3f s, ratio %.3f (target <= 1.0) %s\n", mo, mc, m, m <= 1.0 ? "ok" : "MISSED"
  printf "names with marks: median descending %.3f s, in order %.3f s, ratio %.3f (target <= %.1f) %s; ASCII names %.3f s\n", nd, no, n, nt, n <= nt ? "ok" : "MISSED", na
}'
