#!/usr/bin/env bash
# The whole customer journey in the real window (journey.mjs), run by ctest:
#   bash tests/journey/journey.sh SOURCE_DIR BINARY_DIR
# It plays the dev build's application (scripts/test.sh builds it with scripts/run.sh
# --build-only) as the development user of a private session (scripts/private-session.sh): a
# private root for /Library, /Users and /Volumes, the real pkexec with the session's own polkitd,
# and a network namespace of its own in which the development service takes the dev build's
# ports; the journey runs on a private display, session bus and keyring of the session
# (scripts/lib/session.sh, desktop). Screenshots go to BINARY_DIR/journey. Ends with 77
# (skipped) where the dev build or the private session is missing.
set -euo pipefail
source_dir=$1 binary_dir=$2
here="$source_dir/tests/journey"
dev="$source_dir/build/dev"
skip() {
  echo "journey: skipped: $*"
  exit 77
}
export VT_APP="$dev/Vantoria.app/Contents/MacOS/Vantoria"
export VT_SERVICE="$dev/tests/support/devservice/vantoria_devservice"
export VT_TRUST_STATE="$dev/devservice-state"
export VT_SCREENSHOT="$dev/tests/support/display/vt_screenshot"
export VT_LIBRARY_CHECK="$binary_dir/tests/journey/vt_library_check"
export VT_JOURNEY_SEED="$here/seed.json"
export VT_SOURCE_DIR="$source_dir"
export VT_OUT="$binary_dir/journey"
broker="$dev/Vantoria.app/Contents/Resources/elevation_broker"
for file in "$VT_APP" "$VT_SERVICE" "$VT_SCREENSHOT" "$broker" "$VT_TRUST_STATE/manifest-key.pem"; do
  [[ -e "$file" ]] || skip "$file is missing: scripts/run.sh --build-only builds the dev build"
done
for tool in node xdotool Xvfb dbus-daemon gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
done
rm -rf "$VT_OUT"
mkdir -p "$VT_OUT"
chmod 1777 "$VT_OUT"
# The application runs as an ordinary user, who must reach the build tree: the session checks
# that inside, where the parents of a kept folder are open to everyone.
exec bash "$source_dir/scripts/private-session.sh" "$broker" --net \
  --root-setup "$here/service-setup.sh" --keep "$source_dir" --keep "$binary_dir" \
  --needs "$VT_APP" --needs "$VT_LIBRARY_CHECK" -- \
  bash "$source_dir/scripts/lib/session.sh" desktop \
  node --experimental-websocket --no-warnings "$here/journey.mjs"
