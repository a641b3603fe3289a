#!/usr/bin/env bash
# Runs the recorder Sentry on the simulated board in an installation made (or
# kept) by the install step:
#
#   bash scripts/run-recorder.sh BUILD_FOLDER INSTALL_FOLDER [Sentry arguments]
#
# With a display (X or Wayland) the recorder's window opens and runs until it
# is ended (its Exit button, or Ctrl+C here). Without one it runs offscreen for
# SENTRY_RUN_SECONDS seconds (60 by default), then stops in order and lists
# what it recorded per channel (record files, sizes, pictures) and the last log
# records; it fails when the recorder failed or recorded nothing.
# SIGTERM and SIGINT (Ctrl+C) end the recorder in order. SENTRY_SCREENSHOT
# ("SECONDS:FILE") saves a picture of its window.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bash scripts/run-recorder.sh BUILD_FOLDER INSTALL_FOLDER [arguments]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
data=$(cd "$2" && pwd)
shift 2

export SENTRY_REGISTRY="$data/registry.ini"
bash "$here/install.sh" "$data" "$build"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$data/Sentry" "$@"
fi

seconds=${SENTRY_RUN_SECONDS:-60}
case $seconds in '' | *[!0-9]*) echo "SENTRY_RUN_SECONDS must be a number of seconds" >&2; exit 2 ;; esac
echo "No display: Sentry runs offscreen for $seconds s on the simulated board (installation $data)."
"$data/Sentry" "$@" &
sentry=$!
stop() { kill -TERM "$sentry" 2>/dev/null || true; }
trap stop INT TERM
for ((i = 0; i < seconds; i++)); do
    kill -0 "$sentry" 2>/dev/null || break
    sleep 1
done
echo "Stopping Sentry."
stop
for ((i = 0; i < 60; i++)); do # its orderly end, at most a minute
    kill -0 "$sentry" 2>/dev/null || break
    sleep 1
done
if kill -0 "$sentry" 2>/dev/null; then
    echo "Sentry did not end within 60 s; killed." >&2
    kill -KILL "$sentry" 2>/dev/null || true
fi
status=0
wait "$sentry" || status=$?
trap - INT TERM
if ! "$build/demo/sentry-report" "$data" --log 12 && [ "$status" -eq 0 ]; then
    status=1 # nothing recorded
fi
exit "$status"
