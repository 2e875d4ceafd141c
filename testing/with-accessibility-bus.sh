#!/usr/bin/env bash
# Runs a command as a screen reader would see it: in a private D-Bus session with the
# accessibility bus running and Qt exporting its accessibility tree (AT-SPI) without a screen
# reader attached:
#   with-accessibility-bus.sh program arguments...
# Needs a display (run it inside with-xvfb.sh). Both daemons end with the command.
set -euo pipefail

if [ -z "${VESK_INSIDE_SESSION_BUS:-}" ]; then
  export VESK_INSIDE_SESSION_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.05
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
