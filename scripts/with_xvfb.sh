#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, which is stopped
# afterwards.  The server picks its own free display number (-displayfd), so
# several runs side by side never race for one as `xvfb-run -a` can.  It
# never resets (-noreset): a server resets whenever its last client leaves,
# and a test process that connects meanwhile can be refused its display.
#
#     scripts/with_xvfb.sh COMMAND [ARGS...]
set -euo pipefail

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -f "$number_file"' EXIT

# The number arrives once the server accepts connections.
for _ in $(seq 100); do
  [[ -s $number_file ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb failed to start" >&2; exit 1; }
  sleep 0.05
done
[[ -s $number_file ]] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$number_file")"
# GUI tests skip themselves when they find no display; under this script
# one was promised, so not finding it fails them.
export TARQ_TEST_DISPLAY_PROMISED=1
"$@"
