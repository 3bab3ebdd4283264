#!/usr/bin/env bash
# Runs the Secret Service tests of test_accounts on a private session bus with an unlocked
# gnome-keyring (scripts/lib/session.sh) and a temporary HOME. Exits 77 (skipped) when the
# programs are missing.
set -euo pipefail
binary=$1
for program in dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed"
    exit 77
  fi
done
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/session.sh
source "$(dirname "$0")/../../scripts/lib/session.sh"
home=$(mktemp -d)
own_children
trap 'stop_children; rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home XDG_DATA_HOME=$home/.local/share
export VT_SECRET_SERVICE_TEST=1
start_session_bus
unlock_keyring "$XDG_DATA_HOME"
"$binary" --gtest_filter="SecretService.*"
