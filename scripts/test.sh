#!/usr/bin/env bash
# Builds and runs every test three times: a normal build, one with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, and one with
# ThreadSanitizer; any sanitizer report fails the run.
# GUI tests need a display: a private Xvfb server is started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh

jobs=$(nproc)
status=0
# The bound on a test that sets none of its own: the unit test programs, whose
# waits (scaled by the build's TARQ_TEST_TIME_FACTOR) stay far below it.  The
# end-to-end, fault and exFAT runs set their own, scaled by the same factor,
# and that takes precedence.
default_test_timeout_s=300

run_suite() {
  local name=$1; shift
  local dir=build/$name
  echo "=== $name build"
  cmake -S . -B "$dir" -G Ninja -DLAUNCHER_UPDATE_HOST=127.0.0.1 "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  echo "=== $name tests"
  scripts/with_xvfb.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout "$default_test_timeout_s"
}

mkdir -p build
run_suite normal -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DTARQ_SANITIZE=ON || status=1
# The updater thread, the progress events, the shared flags and the debug
# log written from two threads.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
  run_suite tsan -DCMAKE_BUILD_TYPE=Debug -DTARQ_TSAN=ON || status=1

# A short fuzz run of every parser; a crash or sanitizer report fails the run.
bash scripts/fuzz.sh 10 || status=1

if ((status)); then
  echo "=== FAILED"
else
  echo "=== all tests passed"
fi
exit $status
