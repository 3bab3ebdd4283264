#!/usr/bin/env bash
# Runs the Secret Service tests of test_accounts on a private session bus with an unlocked
# gnome-keyring and a temporary HOME. Exits 77 (skipped) when the programs are missing.
set -euo pipefail
binary=$1
for program in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed"
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home XDG_DATA_HOME=$home/.local/share
export VT_SECRET_SERVICE_TEST=1
exec dbus-run-session -- sh -c '
  printf "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$0" --gtest_filter="SecretService.*"' "$binary"
