#!/usr/bin/env bash
# The README's first command as a new user runs it, in the checkout the suite runs in:
#   bash tests/journey/run_command.sh SOURCE_DIR
# runs `bash scripts/run.sh` (screenshot mode: no display) and checks that it ends well, says
# where its screenshot is and that the screenshot shows the painted page, not an empty window.
# As root the run gets a network namespace of its own, so that the development service's fixed
# ports meet no other run of the machine (the command itself is unchanged).
set -euo pipefail
source_dir=$1
dev="$source_dir/build/dev"
if [[ "$(id -u)" == 0 ]]; then
  screenshot="$dev/run-output/screenshot.png"
  isolated=(unshare --net -- bash -c 'ip link set lo up && exec "$@"' run)
else
  screenshot="$dev/screenshot.png"
  isolated=()
fi
rm -f "$screenshot"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
(cd "$source_dir" && "${isolated[@]}" bash scripts/run.sh) >"$log" 2>&1 || status=$?
sed 's/^/  | /' "$log"
fail() {
  echo "run_command: FAILED: $*" >&2
  exit 1
}
[[ "$status" == 0 ]] || fail "bash scripts/run.sh ended with status $status"
grep -qF "screenshot of the painted page saved to $screenshot" "$log" ||
  fail "run.sh did not name its screenshot $screenshot"
[[ -s "$screenshot" ]] || fail "$screenshot is missing"
"$dev/tests/support/display/vt_screenshot" --is-painted "$screenshot" ||
  fail "$screenshot shows no painted page"
grep -q '^run: the development service answers a client of this build: signed in at ' "$log" ||
  fail "run.sh did not check a sign-in against the development service"
echo "run_command: bash scripts/run.sh ended well; $screenshot shows the page"
