#!/usr/bin/env bash
# Installs what is missing, builds the application against the local development service and
# starts it, with the development service beside it.
# The development service keeps its test authority and its manifest signing key in
# build/dev/devservice-state (made on its first start); the dev build is configured to trust
# exactly these (VT_CA_BUNDLE, VT_CENTRAL_PUBLIC_KEY), so signing in and downloads work against
# it. Seed accounts: ana@example.com / senha-ana, bruno@example.com / senha-bruno (code 246810).
# Without a display it runs under a private Xvfb (with a private session bus and keyring when
# there is no session bus), saves a screenshot of the screen after VT_SCREENSHOT_DELAY seconds (default 8)
# to build/dev/screenshot.png, checks a sign-in with the build's own settings, says so and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" dev
build="$root/build/dev"
app="$build/Vantoria.app/Contents/MacOS/Vantoria"
service="$build/tests/support/devservice/vantoria_devservice"
state="$build/devservice-state"

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
trust=$("$service" --trust --state "$state")
ca_bundle=$(sed -n 's/^ca_bundle=//p' <<<"$trust")
public_key=$(sed -n 's/^central_public_key=//p' <<<"$trust")
if [[ "$(cached VT_CA_BUNDLE)" != "$ca_bundle" || "$(cached VT_CENTRAL_PUBLIC_KEY)" != "$public_key" ]]; then
  cmake -S "$root" -B "$build" -DVT_CA_BUNDLE="$ca_bundle" -DVT_CENTRAL_PUBLIC_KEY="$public_key" >/dev/null
  bash "$root/scripts/build.sh" dev
fi

children=()
stop_children() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT

"$service" --seed "$root/tests/support/devservice/seed.json" --port 8443 --state "$state" &
children+=($!)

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
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-daemon >/dev/null &&
  command -v gnome-keyring-daemon >/dev/null; then
  # The device key and the saved sign-in live in the Secret Service: a private session bus
  # with a keyring kept in the build folder (password "dev"); the keyring ends with the bus.
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  children+=("$(sed -n 2p <<<"$bus")")
  keyring="$build/dev-keyring"
  mkdir -p "$keyring/run"
  chmod 700 "$keyring" "$keyring/run"
  printf dev | XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$keyring/run" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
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
"$build/tests/support/devservice/vt_dev_sign_in_check" ana@example.com senha-ana |
  sed 's/^/run: /'
