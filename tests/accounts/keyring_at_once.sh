#!/usr/bin/env bash
# The keyring set-up of the private desktops (scripts/lib/session.sh, unlock_keyring) made eight
# times at once, each on a session bus of its own, as parallel tests and runs do: each returns
# only once its own unlocked keyring owns org.freedesktop.secrets, sharing the caller's
# XDG_RUNTIME_DIR, so that a client right after it stores and reads a secret without meeting a
# second, locked keyring. Exits 77 (skipped) when the programs are missing.
set -euo pipefail
for program in dbus-daemon gnome-keyring-daemon secret-tool; do
  command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/session.sh
source "$(dirname "$0")/../../scripts/lib/session.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One set-up and a client right after it; what went wrong is in $work/N.log.
set_up_and_use() {
  local folder=$work/$1
  mkdir -m 700 "$folder" "$folder/run"
  export HOME=$folder XDG_RUNTIME_DIR=$folder/run
  own_children
  start_session_bus
  unlock_keyring "$folder/keyring"
  local owner
  owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    sed -n 's/^ *uint32 //p')
  tr '\0' '\n' <"/proc/$owner/environ" | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" ||
    { echo "the keyring on the bus does not share the caller's XDG_RUNTIME_DIR"; return 1; }
  printf 'secret %s' "$1" | timeout 30 secret-tool store --label=check vt-check "$1"
  [[ "$(timeout 30 secret-tool lookup vt-check "$1")" == "secret $1" ]] ||
    { echo "the secret stored right after the set-up cannot be read"; return 1; }
}

pids=()
for n in 1 2 3 4 5 6 7 8; do
  (set_up_and_use "$n") >"$work/$n.log" 2>&1 &
  pids+=($!)
done
failed=0
for n in 1 2 3 4 5 6 7 8; do
  if ! wait "${pids[n - 1]}"; then
    echo "keyring set-up $n of 8 failed:"
    sed 's/^/  | /' "$work/$n.log"
    failed=$((failed + 1))
  fi
done
((failed == 0)) || exit 1
echo "eight keyrings set up at once: each owned its bus at once and kept a secret"
