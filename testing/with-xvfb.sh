#!/usr/bin/env bash
# Runs a command on a private Xvfb display that lives exactly as long as the command:
#   with-xvfb.sh program arguments...
# Xvfb picks a free display itself, so tests of several checkouts can run at the same time.
set -euo pipefail

work="$(mktemp -d)"
exec 3>"$work/display"
# -noreset: by default the server resets when its last client leaves, and a test that opens
# its next connection meanwhile is refused.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
"$@"
