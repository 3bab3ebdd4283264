#!/usr/bin/env bash
# The page tests as `cd tests/page && npm test` runs them, outside CTest (no XDG folders given):
#   bash tests/page/home_untouched.sh NODE
# runs one browser test file with an empty HOME of its own and checks that the browser left
# nothing there (its settings, crash reports and dconf files go into its own XDG folders).
set -euo pipefail
node=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$(dirname "$0")"
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u VT_PAGE_XDG \
  HOME="$home" "$node" --test catalog.test.js
left=$(find "$home" -mindepth 1 | sed "s|^$home|~|")
[[ -z "$left" ]] || {
  echo "FAILED: the page tests left in the HOME:" >&2
  echo "$left" >&2
  exit 1
}
echo "the page tests left the HOME as it was"
