#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, and runs each for the given
# number of seconds (default 25).  Fails when any program finds a crash, a
# sanitizer report or a hang; the input that did it is kept under
# build/fuzz/artifacts/<target>/.  New inputs go to build/fuzz/corpus/, the
# committed seeds in fuzz/corpus/ stay as they are.
#
# To reproduce a finding: build/fuzz/fuzz/<target>_fuzzer <artifact file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-25}
dir=build/fuzz
mkdir -p build

echo "=== fuzz build"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARQ_FUZZ=ON \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --target tarq_fuzzers -j "$(nproc)"

status=0
while read -r name dict; do
  [[ -n $name ]] || continue
  mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name" "fuzz/corpus/$name"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/artifacts/$name/")
  [[ -n ${dict:-} ]] && args+=(-dict="fuzz/$dict")
  echo "=== fuzz $name for $seconds s"
  if "$dir/fuzz/${name}_fuzzer" "${args[@]}" "$dir/corpus/$name" "fuzz/corpus/$name" >"$dir/$name.log" 2>&1; then
    grep -E "^stat::number_of_executed_units" "$dir/$name.log" || true
  else
    tail -n 60 "$dir/$name.log"
    echo "=== fuzz $name FAILED; the input is in $dir/artifacts/$name/"
    status=1
  fi
done <"$dir/fuzz/targets.txt"
exit $status
