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
# As root (a headless machine, say), every process of the run, the build included, lives in a
# PID namespace of the run's own whose first process is this script run again, tied to this
# script: whatever ends it (Ctrl+C, SIGTERM, SIGHUP, SIGKILL) ends them all. The application
# runs as the ordinary user "vantoria-dev" in a private root (scripts/private-session.sh): a
# private HOME and empty /Library, /Users and /Volumes that vanish with the run, and the real
# pkexec with a system bus and polkitd of the run's own. Without root it runs as you, with your
# HOME and your machine's folders, below a subreaper tied to this script (scripts/lib/keeper.py):
# whatever ends this script ends every process it started, forked daemons included, and removes
# the run's folder.
# Without a display it runs on a private Xvfb with a private session bus and keyring, saves a
# screenshot once the page has painted (within VT_SCREENSHOT_TIMEOUT seconds, default 60; a
# page that never paints ends the run with status 1), checks a sign-in against the service and
# stops; with --keep-open it keeps the application open instead, names its display and serves
# it over VNC on 127.0.0.1:5900 (x11vnc) with a password in build/dev/vnc-password, a file only
# the user who ran this script may read, until Ctrl+C; a quit of the application keeps the
# session, and Enter starts the application again. The private display admits only the run's
# own clients (X authorization with a fresh cookie, which no command line or environment holds)
# and listens only on its abstract socket, which it holds so that no one else can listen on the
# name its clients try first (no TCP, nothing in /tmp/.X11-unix); the screenshot and
# build/dev/run-output (made afresh for each run) are the reader's alone (as root: root's and
# the session user's while it runs).
# The steps of the run are functions of scripts/lib/session.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/session.sh
source "$root/scripts/lib/session.sh"
if [[ "$(id -u)" == 0 && "${VT_RUN_NAMESPACE:-}" != 1 ]]; then
  export VT_RUN_NAMESPACE=1
  supervise unshare --pid --fork --kill-child -- bash "$root/scripts/run.sh" "$@"
elif [[ "$(id -u)" != 0 && -z "${VT_RUN_FOLDER:-}" ]]; then
  keep bash "$root/scripts/run.sh" "$@"
fi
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

bash "$root/scripts/setup.sh" --run
cd "$root"
# As root, a checkout that the development user cannot reach is named before the build.
[[ "$(id -u)" == 0 && "${1:-}" != --build-only ]] && reachable_by_others "$root"
launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=()
[[ -n "${VT_BUILD_JOBS:-}" ]] && jobs=(-j "$VT_BUILD_JOBS")
echo "run: building the dev build in build/dev (the first build takes minutes)"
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

own_children
# Without root nothing holds the run together but this script: what it starts is tied to it.
tie=()
[[ "$(id -u)" == 0 ]] || tie=(tied "$$")

echo "run: starting the development service (the first start builds its seed libraries)"
service_log="$build/devservice.log"
"${tie[@]}" "$service" --seed "$root/tests/support/devservice/seed.json" --port 8443 \
  --state "$state" >"$service_log" 2>&1 &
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

export VT_SCREENSHOT="$build/screenshot.png" VT_KEYRING="$build/dev-keyring"
args=()
if $keep_open; then
  args+=(--keep-open)
  # A fresh password for the display, in a file only the user who runs this script may read;
  # x11vnc reads it from a copy of its own, and no process has it in its environment.
  export VT_VNC_PASSWORD_FILE="$build/vnc-password"
  rm -f "$VT_VNC_PASSWORD_FILE"
  (umask 077 && head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8 >"$VT_VNC_PASSWORD_FILE")
fi
# The application on a private display, as the user who runs it.
app=(bash "$root/scripts/lib/session.sh" desktop show_application "$build" "${args[@]}" "$@")
# The run itself in the background, stopped first (SIGTERM) when this script is interrupted.
if [[ "$(id -u)" == 0 ]]; then
  # The screenshot is written by the development user: into a folder made afresh for each run
  # (root's alone, as an earlier run's may still hold that run's screenshot and uid), which the
  # session opens to that user and root alone while it runs.
  rm -rf "$build/run-output"
  mkdir -m 0700 "$build/run-output"
  export VT_SCREENSHOT="$build/run-output/screenshot.png"
  unset VT_KEYRING
  echo "run: Vantoria runs as the user vantoria-dev in a private root (scripts/private-session.sh)"
  bash "$root/scripts/private-session.sh" "$resources/elevation_broker" --keep "$root" \
    --output "$build/run-output" --needs "$bin" -- "${app[@]}" 0<&0 &
elif [[ -n "${DISPLAY:-}" ]]; then
  "${tie[@]}" "$bin" "$@" &
else
  "${tie[@]}" "${app[@]}" 0<&0 &
fi
children=("$!" "${children[@]}")
wait "${children[0]}"
