#!/usr/bin/env bash
# Starts or stops the private PulseAudio server of the tests.
#   pulse-test-server.sh start DIR   server with the sinks of pulse-test.pa, socket DIR/run/pulse/native
#   pulse-test-server.sh stop DIR    stops the server started in DIR, by its pid
set -euo pipefail
action=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)

case "$action" in
start)
  if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
    kill "$(cat "$dir/pid")"
    while kill -0 "$(cat "$dir/pid")" 2>/dev/null; do sleep 0.05; done
  fi
  rm -rf "$dir"
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  export XDG_RUNTIME_DIR=$dir/run
  export HOME=$dir/home
  unset PULSE_SERVER
  pulseaudio -n -F "$here/pulse-test.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --realtime=no --high-priority=no --log-target=file:"$dir/pulse.log" \
    </dev/null >"$dir/pulse.out" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 1 400); do
    if pactl info >/dev/null 2>&1; then
      exit 0
    fi
    sleep 0.025
  done
  echo "PulseAudio did not come up; its log:" >&2
  cat "$dir/pulse.log" "$dir/pulse.out" >&2 || true
  exit 1
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.025
      done
    fi
    rm -f "$dir/pid"
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
