#!/usr/bin/env bash
# The README's first command as a new user runs it, in the checkout the suite runs in:
#   bash tests/journey/run_command.sh SOURCE_DIR
# runs `bash scripts/run.sh` (screenshot mode: no display) and checks that it ends well, says
# where its screenshot is and that the screenshot shows the painted page, not an empty window,
# that the screenshot (and as root its folder) is closed to other users, and that the toolkit
# speaks the window's language: in pt_BR the folder picker's sidebar says "Outros locais".
# As root the run gets a network namespace of its own, so that the development service's fixed
# ports meet no other run of the machine (the command itself is unchanged). Needs root: an
# ordinary user's run.sh runs Vantoria with that user's HOME and the machine's folders, and
# shares the fixed ports with every other run; elsewhere it ends with 77.
set -euo pipefail
source_dir=$1
[[ "$(id -u)" == 0 ]] || {
  echo "run_command: skipped: run as an ordinary user, run.sh would run Vantoria in your own HOME" \
    "on the machine's ports; the private session that keeps it apart needs root (CI runs as root)"
  exit 77
}
dev="$source_dir/build/dev"
screenshot="$dev/run-output/screenshot.png"
isolated=(unshare --net -- bash -c 'ip link set lo up && exec "$@"' run)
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
# Others may neither read the screenshot nor enter its folder (root's and the session user's
# alone).
(($(stat -c '0%a' "$screenshot") & 077)) && fail "$screenshot is open to others ($(stat -c %a "$screenshot"))"
[[ "$(stat -c '%u %a' "$dev/run-output")" == "0 770" ]] ||
  fail "$dev/run-output is $(stat -c '%U:%G %a' "$dev/run-output"), not root's and the session's"
# The picker's sidebar comes from GTK's own translations, which the C library serves only in a
# generated locale (run.sh's set-up generates pt_BR, es_ES and en_US).
for case in "pt_BR:Outros locais" "es_ES:Otras ubicaciones" "en_US:Other Locations"; do
  said=$(LANGUAGE='' LC_ALL="${case%%:*}.UTF-8" gettext -d gtk30 "Other Locations")
  [[ "$said" == "${case#*:}" ]] || fail "in ${case%%:*} the picker's sidebar says \"$said\""
done
echo "run_command: bash scripts/run.sh ended well; $screenshot shows the page"
