#!/usr/bin/env bash
# `bash scripts/run.sh --keep-open` as a user meets it:
#   bash tests/journey/keep_open.sh SOURCE_DIR
# - the display is served over VNC on 127.0.0.1:5900 only with the password of the file that the
#   run names, a file only the user who ran it may read; a client without it gets no picture;
# - a quit of Vantoria keeps the session, and Enter starts Vantoria again in it, with the same
#   private HOME (a file left there is still there); Ctrl+C then ends it all;
# - with 127.0.0.1:5900 taken, the run ends with "address in use" and the port;
# - the run belongs to itself: another user cannot open its display inside the run's private
#   root, where its socket lies, and no abstract X socket is there to reach, no process has the password
#   in its environment, a second run at the same time gets another uid, and that uid reaches
#   neither the first run's private HOME nor its keyring.
# Runs in a network namespace of its own (the fixed ports meet no other run). Needs root (the
# private session): elsewhere it ends with 77.
set -euo pipefail
source_dir=$1
[[ "$(id -u)" == 0 ]] || { echo "keep_open: skipped: the private session needs root"; exit 77; }
if [[ "${VT_KEEP_OPEN_ISOLATED:-}" != 1 ]]; then
  VT_KEEP_OPEN_ISOLATED=1 exec unshare --net -- bash -c 'ip link set lo up && exec bash "$@"' \
    keep_open "$0" "$@"
fi
work=$(mktemp -d)
trap '[[ -z "${run:-}" ]] || kill -KILL -- "-$run" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  sed 's/^/  | /' "$work/log"
  echo "keep_open: FAILED: $*" >&2
  exit 1
}
await() {
  for _ in $(seq 1 1500); do
    grep -qF -- "$1" "$work/log" && return 0
    kill -0 "$run" 2>/dev/null || break
    sleep 0.2
  done
  fail "\"$1\" never came"
}
mark=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
# The processes of the run whose program (its first argument) ends with PROGRAM ("" for all).
marked() {
  local entry program
  for entry in /proc/[0-9]*/environ; do
    tr '\0' '\n' 2>/dev/null <"$entry" | grep -qxF "VT_INTERRUPT_MARK=$mark" || continue
    program=$(tr '\0' '\n' 2>/dev/null <"${entry%environ}cmdline" | head -n 1)
    [[ "$program" == *"$1" ]] && echo "${entry//[^0-9]/}"
  done
  return 0
}
# Starts run.sh as a terminal's foreground job would: in a process group of its own, with
# SIGINT at its default (a background job of a script has it ignored).
foreground='import os, signal, sys
os.setsid()
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])'
start_run() {
  (cd "$source_dir" && exec env VT_INTERRUPT_MARK="$mark" python3 -c "$foreground" \
    bash scripts/run.sh --keep-open) 0<&0 >"$work/log" 2>&1 &
  run=$!
}
# What a VNC server offers a client that has no password: the security types it names.
security_types='import socket, sys
s = socket.create_connection(("127.0.0.1", 5900), timeout=10)
s.recv(12); s.sendall(b"RFB 003.008\n")
count = s.recv(1)[0]
print(" ".join(str(t) for t in s.recv(count)))'

# The terminal's input, held open so that the run sees no end of it.
mkfifo "$work/input"
exec {input}<>"$work/input"
start_run <&"$input"
await "run: Vantoria stays open on display"
password_file="$source_dir/build/dev/vnc-password"
grep -qF "(VNC: 127.0.0.1:5900, password in $password_file)" "$work/log" ||
  fail "run.sh did not name the display's password file $password_file"
[[ "$(stat -c '%u %a' "$password_file")" == "0 600" ]] ||
  fail "$password_file is $(stat -c '%U %a' "$password_file"), not root's alone"
[[ "$(python3 -c "$security_types")" == 2 ]] ||
  fail "the display is offered without its password (security types $(python3 -c "$security_types"))"

first=$(marked Contents/MacOS/Vantoria)
[[ -n "$first" ]] || fail "no Vantoria runs"

# The display is the run's own.
display=$(sed -n 's/^run: Vantoria stays open on display \(:[0-9]*\).*/\1/p' "$work/log")
[[ -n "$display" ]] || fail "run.sh did not name its display"
run_uid=$(stat -c %u "/proc/$first")
cookie=/Users/vantoria-dev/.Xauthority
# xdpyinfo as UID in the run's private root, with the run's cookie file named.
open_display() {
  local uid=$1
  nsenter --target "$first" --mount --root -- setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$display" XAUTHORITY="$cookie" xdpyinfo >/dev/null 2>&1
}
open_display "$run_uid" || fail "the run's own user cannot open its display $display"
open_display 65534 && fail "another user opened the display $display inside the run"
# From the host no path leads to it: its socket lies in the run's own /tmp, and it has no
# abstract socket, which every process of the network namespace could reach.
! grep -q "@/tmp/.X11-unix/X${display#:}\$" /proc/net/unix ||
  fail "the display $display listens on an abstract socket"
password=$(<"$password_file")
for entry in /proc/[0-9]*/environ; do
  ! tr '\0' '\n' 2>/dev/null <"$entry" | grep -qF -- "$password" ||
    fail "the display's password is in the environment of ${entry%/environ}: $(tr '\0' ' ' <"${entry%environ}cmdline")"
done
# A second run at the same time: another user, who reaches nothing of the first run's.
broker="$source_dir/build/dev/Vantoria.app/Contents/Resources/elevation_broker"
second_uid=$(bash "$source_dir/scripts/private-session.sh" "$broker" -- id -u)
[[ -n "$second_uid" && "$second_uid" != "$run_uid" ]] ||
  fail "a second run got the uid $second_uid of the first ($run_uid)"
for folder in /Users/vantoria-dev /Users/vantoria-dev/.vt-keyring; do
  ! nsenter --target "$first" --mount --root -- setpriv --reuid="$second_uid" --regid="$second_uid" \
    --clear-groups ls "$folder" >/dev/null 2>&1 ||
    fail "the uid $second_uid of another run lists the first run's $folder"
done
echo "keep_open: the display, password, HOME and keyring are the run's own; a second run got uid $second_uid"

# A file of the private HOME, then a quit of Vantoria (as Ctrl+Q ends it) and a new start.
nsenter --target "$first" --mount --root -- touch /Users/vantoria-dev/left-by-the-first-start
kill -TERM $first
await "run: Vantoria ended; the session and its private HOME"
echo >&"$input"
for _ in $(seq 1 300); do
  again=$(marked Contents/MacOS/Vantoria)
  [[ -n "$again" && "$again" != "$first" ]] && break
  sleep 0.2
done
[[ -n "$again" && "$again" != "$first" ]] || fail "Enter did not start Vantoria again"
nsenter --target "$again" --mount --root -- test -e /Users/vantoria-dev/left-by-the-first-start ||
  fail "the new start has another private HOME"
kill -INT -- "-$run"
wait "$run" || true
sleep 2
[[ -z "$(marked "")" ]] || fail "processes of the run are left: $(marked "")"
echo "keep_open: the display asks for its password, and a quit and a new start keep the session"

# The display's port taken: the run ends and says so.
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 5900)); s.listen(); time.sleep(600)' &
holder=$!
until ss -Hltn 'sport = :5900' | grep -q .; do sleep 0.2; done
status=0
start_run </dev/null
wait "$run" || status=$?
kill "$holder"
((status != 0)) || fail "run.sh --keep-open ended well with the display's port taken"
grep -qF "address in use: 127.0.0.1:5900" "$work/log" || fail "run.sh did not name the taken port"
sleep 2
[[ -z "$(marked "")" ]] || fail "processes of the run are left: $(marked "")"
echo "keep_open: a taken display port ends the run with \"address in use: 127.0.0.1:5900\""
