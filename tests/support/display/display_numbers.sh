#!/usr/bin/env bash
# X servers of this project started at once never share a display:
#   bash tests/support/display/display_numbers.sh SOURCE_DIR
# - four started together on one /tmp, two of them without an abstract socket (whose name would
#   keep the others off), each get a number of their own, and each still answers on it once all
#   have started (none removed another's socket);
# - two in mount namespaces of their own (a /tmp each, as a run's private root has) but one
#   network namespace, where the abstract socket names are shared, get different numbers;
# - a number whose abstract name another process listens on is passed over.
# Runs in a network and mount namespace of its own, with its own /tmp. Needs root: elsewhere it
# ends with 77.
set -euo pipefail
source_dir=$1
[[ "$(id -u)" == 0 ]] || { echo "display_numbers: skipped: a private /tmp and network need root"; exit 77; }
command -v Xvfb >/dev/null || { echo "display_numbers: skipped: Xvfb is missing"; exit 77; }
if [[ "${VT_DISPLAY_NUMBERS_ISOLATED:-}" != 1 ]]; then
  # The checkout may lie below /tmp, which the namespace replaces: there it is reached at /mnt.
  source_dir=$(cd "$source_dir" && pwd)
  VT_DISPLAY_NUMBERS_ISOLATED=1 exec unshare --net --mount -- bash -c '
    ip link set lo up && mount --bind "$1" /mnt && mount -t tmpfs tmpfs /tmp && cd /mnt &&
      exec bash /mnt/tests/support/display/display_numbers.sh /mnt' numbers "$source_dir"
fi
session="$source_dir/scripts/lib/session.sh"
servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true; wait' EXIT
fail() {
  echo "display_numbers: FAILED: $*" >&2
  exit 1
}
# start NAME shared|private [OPTION]...: a server of the session library, which writes its
# number to /tmp/NAME; "private" in a /tmp of its own.
start() {
  local fd name=$1 where=$2
  shift 2
  exec {fd}>"/tmp/$name"
  if [[ "$where" == private ]]; then
    unshare --mount -- bash -c 'mount -t tmpfs tmpfs /tmp && exec bash "$@"' private \
      "$session" xvfb "$fd" 320x200x24 "$@" 2>/dev/null &
  else
    bash "$session" xvfb "$fd" 320x200x24 "$@" 2>/dev/null &
  fi
  servers+=($!)
  exec {fd}>&-
}
# number_of NAME: the number that the server NAME wrote, once it has.
number_of() {
  for _ in $(seq 1 600); do
    [[ -s "/tmp/$1" ]] && { cat "/tmp/$1"; return; }
    sleep 0.1
  done
  fail "the server $1 did not start"
}
stop_all() {
  kill "${servers[@]}"
  wait || true
  servers=()
}

start a shared -nolisten local
start b shared -nolisten local
start c shared
start d shared
numbers=$(for name in a b c d; do number_of "$name"; done | sort -u)
[[ $(wc -l <<<"$numbers") == 4 ]] || fail "four servers started at once got the numbers" $numbers
for number in $numbers; do
  DISPLAY=":$number" xdpyinfo >/dev/null 2>&1 || fail "the display :$number no longer answers"
done
echo "display_numbers: four servers started at once got the numbers" $numbers
stop_all

start e private
start f private
[[ "$(number_of e)" != "$(number_of f)" ]] ||
  fail "two servers with a /tmp each got the number $(number_of e)"
echo "display_numbers: two servers with a /tmp each got $(number_of e) and $(number_of f)"
stop_all

python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind("\0/tmp/.X11-unix/X0"); s.listen()
print("listening", flush=True); time.sleep(600)' >/tmp/squatter &
servers+=($!)
for _ in $(seq 1 600); do [[ -s /tmp/squatter ]] && break; sleep 0.1; done
[[ -s /tmp/squatter ]] || fail "the process holding the abstract name of the display 0 did not start"
start g shared
[[ "$(number_of g)" != 0 ]] || fail "a server took the display 0, whose abstract name another held"
echo "display_numbers: a server passed over the display 0, whose abstract name another held"
