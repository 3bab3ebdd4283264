#!/usr/bin/env bash
# Installs what is missing, builds the application against the local development service and
# starts it, with the development service beside it when that is built.
# Without a display it runs under a private Xvfb, saves a screenshot of the screen after
# VT_SCREENSHOT_DELAY seconds (default 8) to build/dev/screenshot.png, says so and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" dev
build="$root/build/dev"
app="$build/Vantoria.app/Contents/MacOS/Vantoria"
service="$build/tests/support/devservice/vantoria_devservice"

children=()
stop_children() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT

if [[ -x "$service" ]]; then
  "$service" --seed "$root/tests/support/devservice/seed.json" --port 8443 --state "$build/devservice-state" &
  children+=($!)
fi

if [[ -n "${DISPLAY:-}" ]]; then
  "$app" "$@"
  exit
fi

# No display: a private X server, the application on it, and a screenshot.
screenshot="$build/screenshot.png"
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
children+=($!)
read -r -u "$display_fd" number
export DISPLAY=":$number"
NO_AT_BRIDGE=1 "$app" "$@" &
app_pid=$!
children=("$app_pid" "${children[@]}")
sleep "${VT_SCREENSHOT_DELAY:-8}"
if ! kill -0 "$app_pid" 2>/dev/null; then
  wait "$app_pid" && status=0 || status=$?
  echo "run: Vantoria ended early with status $status" >&2
  exit 1
fi
"$build/tests/support/display/vt_screenshot" "$screenshot"
echo "run: no display here, so Vantoria ran on a private Xvfb; screenshot saved to $screenshot"
