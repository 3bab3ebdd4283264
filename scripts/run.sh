#!/usr/bin/env bash
# Installs what is missing, builds what a run needs (the application, the privileged writer and
# broker, the development service and two small helpers) against the local development service
# and starts the application with the service beside it:
#   bash scripts/run.sh [--keep-open] [application arguments]
#   bash scripts/run.sh --build-only     (builds what a run needs, and stops)
# The development service keeps its test authority, its manifest signing key and the seed
# libraries it builds at its first start in build/dev/devservice-state; the dev build is
# configured to trust exactly that authority and key before the application is built, so
# nothing is built twice. Ports 8443 and 8444 must be free: a taken port ends the run.
# As root (a headless machine, say), the application runs as the ordinary user "vantoria-dev"
# in a private root (scripts/private-session.sh): a private HOME and empty /Library, /Users and
# /Volumes that vanish with the run, and the real pkexec with a system bus and polkitd of the
# run's own; every process of the run ends with it, Ctrl+C or SIGTERM included. Without root it
# runs as you, with your HOME and your machine's folders.
# Without a display it runs on a private Xvfb with a private session bus and keyring, saves a
# screenshot once the page has painted (within VT_SCREENSHOT_TIMEOUT seconds, default 60; a
# page that never paints ends the run with status 1), checks a sign-in against the service and
# stops; with --keep-open it keeps the application open instead, names its display and serves
# it over VNC on 127.0.0.1:5900 (x11vnc) until Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep_open=false
if [[ "${1:-}" == --keep-open ]]; then
  keep_open=true
  shift
fi
build="$root/build/dev"
state="$build/devservice-state"
bin="$build/Vantoria.app/Contents/MacOS/Vantoria"
resources="$build/Vantoria.app/Contents/Resources"
service="$build/tests/support/devservice/vantoria_devservice"
helpers="$build/tests/support"

# --- inside the run (as the user who runs the application) ----------------------------------
if [[ "${VT_RUN_STAGE:-}" == app ]]; then
  children=()
  stop_children() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  }
  trap stop_children EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  if [[ -n "${DISPLAY:-}" ]]; then
    "$bin" "$@" &
    children+=($!)
    wait "${children[0]}"
    exit
  fi
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  children+=($!)
  read -r -u "$display_fd" number
  export DISPLAY=":$number"
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    # The device key and the saved sign-in live in the Secret Service: a private session bus
    # with a keyring (password "dev") that ends with the bus.
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
    export DBUS_SESSION_BUS_ADDRESS
    children+=("$(sed -n 2p <<<"$bus")")
    keyring="${VT_KEYRING:-$HOME/.vt-keyring}"
    mkdir -p "$keyring/run"
    chmod 700 "$keyring" "$keyring/run"
    printf dev | XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$keyring/run" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null
  fi
  NO_AT_BRIDGE=1 "$bin" "$@" &
  app_pid=$!
  children=("$app_pid" "${children[@]}")
  # The screenshot is taken once the page has painted; an application that ends meanwhile ends
  # the run.
  timeout=${VT_SCREENSHOT_TIMEOUT:-60}
  "$helpers/display/vt_screenshot" --painted "$timeout" "$VT_SCREENSHOT" &
  shot_pid=$!
  children+=("$shot_pid")
  while kill -0 "$shot_pid" 2>/dev/null && kill -0 "$app_pid" 2>/dev/null; do sleep 0.2; done
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    echo "run: Vantoria ended early with status $status" >&2
    exit 1
  fi
  wait "$shot_pid" && shot=0 || shot=$?
  if [[ "$shot" == 3 ]]; then
    echo "run: the page did not paint within $timeout s; $VT_SCREENSHOT shows the window as it is" >&2
    exit 1
  fi
  [[ "$shot" == 0 ]] || exit 1
  echo "run: no display here, so Vantoria runs on a private Xvfb; screenshot of the painted page saved to $VT_SCREENSHOT"
  # A check of the service with the dev build's client, beside the window: the window itself
  # stays signed out until someone signs in there.
  "$helpers/devservice/vt_dev_sign_in_check" ana@example.com senha-ana |
    sed 's/^/run: the development service answers a client of this build: /'
  if $keep_open; then
    vnc=""
    if command -v x11vnc >/dev/null; then
      x11vnc -display "$DISPLAY" -localhost -rfbport 5900 -forever -nopw -quiet \
        >/dev/null 2>&1 &
      children+=($!)
      vnc=" (VNC: 127.0.0.1:5900)"
    fi
    echo "run: Vantoria stays open on display $DISPLAY$vnc; Ctrl+C stops it"
    wait "$app_pid" || true
  fi
  exit 0
fi

# --- on the machine --------------------------------------------------------------------------
bash "$root/scripts/setup.sh"
cd "$root"
launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=()
[[ -n "${VT_BUILD_JOBS:-}" ]] && jobs=(-j "$VT_BUILD_JOBS")
cmake --preset dev "${launcher[@]}" >/dev/null
# The service first: its state decides what the application trusts, and nothing the service
# is built from depends on that.
cmake --build "$build" "${jobs[@]}" --target vantoria_devservice
trust=$("$service" --trust --state "$state")
ca_bundle=$(sed -n 's/^ca_bundle=//p' <<<"$trust")
public_key=$(sed -n 's/^central_public_key=//p' <<<"$trust")
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [[ "$(cached VT_CA_BUNDLE)" != "$ca_bundle" || "$(cached VT_CENTRAL_PUBLIC_KEY)" != "$public_key" ]]; then
  cmake -S "$root" -B "$build" -DVT_CA_BUNDLE="$ca_bundle" -DVT_CENTRAL_PUBLIC_KEY="$public_key" >/dev/null
fi
cmake --build "$build" "${jobs[@]}" --target Vantoria system_writer elevation_broker vt_screenshot \
  vt_dev_sign_in_check
[[ "${1:-}" == --build-only ]] && exit 0

children=()
stop_children() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "run: starting the development service (the first start builds its seed libraries)"
service_log="$build/devservice.log"
"$service" --seed "$root/tests/support/devservice/seed.json" --port 8443 --state "$state" \
  >"$service_log" 2>&1 &
children+=($!)
until grep -q '^https://' "$service_log"; do
  if ! kill -0 "${children[0]}" 2>/dev/null; then
    echo "run: the development service did not start:" >&2
    sed 's/^/run:   /' "$service_log" >&2
    exit 1
  fi
  sleep 0.2
done
echo "run: development service on $(head -n 1 "$service_log")"

export VT_RUN_STAGE=app VT_SCREENSHOT="$build/screenshot.png" VT_KEYRING="$build/dev-keyring"
args=()
$keep_open && args+=(--keep-open)
# The run itself in the background, stopped first (SIGTERM) when this script is interrupted.
if [[ "$(id -u)" == 0 ]]; then
  # The screenshot is written by the development user: into a folder it may write.
  mkdir -p "$build/run-output"
  chmod 1777 "$build/run-output"
  export VT_SCREENSHOT="$build/run-output/screenshot.png"
  unset VT_KEYRING
  echo "run: Vantoria runs as the user vantoria-dev in a private root (scripts/private-session.sh)"
  bash "$root/scripts/private-session.sh" "$resources/elevation_broker" --keep "$root" \
    --needs "$bin" -- bash "$root/scripts/run.sh" "${args[@]}" "$@" &
else
  bash "$root/scripts/run.sh" "${args[@]}" "$@" &
fi
children=("$!" "${children[@]}")
wait "${children[0]}"
