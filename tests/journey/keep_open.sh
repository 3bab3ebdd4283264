#!/usr/bin/env bash
# `bash scripts/run.sh --keep-open` as a user meets it:
#   bash tests/journey/keep_open.sh SOURCE_DIR
# - the display is served over VNC on 127.0.0.1:5900 only with the password of the file that the
#   run names, a file only the user who ran it may read; a client without it gets no picture;
# - a quit of Vantoria keeps the session, and Enter starts Vantoria again in it, with the same
#   private HOME (a file left there is still there); Ctrl+C then ends it all;
# - with 127.0.0.1:5900 taken, the run ends with "address in use" and the port;
# - the run belongs to itself: another user cannot open its display inside the run's private
#   root, no process has the password in its environment, a second run at the same time gets
#   another uid, and so does a run while a process of the uid it would take runs; no other run's
#   uid reaches the first run's private HOME or its keyring;
# - and against another user (tests/journey/spy.py) who was there first, listening on the
#   abstract display names X clients try first and owning /tmp/.X11-unix, and who watches every
#   new process, during root's run and an ordinary user's: no command line or environment it
#   reads holds the display's cookie or the VNC password, no connection of the run reaches it,
#   and the run's display refuses it.
# Runs in a network and mount namespace of its own (the fixed ports meet no other run, the
# /tmp/.X11-unix it hands the other user is its own). Needs root (the private session):
# elsewhere it ends with 77.
set -euo pipefail
source_dir=$1
[[ "$(id -u)" == 0 ]] || { echo "keep_open: skipped: the private session needs root"; exit 77; }
if [[ "${VT_KEEP_OPEN_ISOLATED:-}" != 1 ]]; then
  VT_KEEP_OPEN_ISOLATED=1 exec unshare --net --mount -- \
    bash -c 'ip link set lo up && exec bash "$@"' keep_open "$0" "$@"
fi
source "$source_dir/tests/journey/ordinary_user.sh"
work=$(mktemp -d)
trap '[[ -z "${run:-}" ]] || kill -KILL -- "-$run" 2>/dev/null || true
[[ -z "${spy:-}" ]] || kill "$spy" 2>/dev/null || true
give_back_dev_build; rm -rf "$work" "${spy_folder:-}"' EXIT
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
# start_run [COMMAND]...: run.sh --keep-open, run through COMMAND (as_ordinary, say).
start_run() {
  (cd "$source_dir" && exec env VT_INTERRUPT_MARK="$mark" python3 -c "$foreground" \
    "$@" bash scripts/run.sh --keep-open) 0<&0 >"$work/log" 2>&1 &
  run=$!
}
# What a VNC server offers a client that has no password: the security types it names.
security_types='import socket, sys
s = socket.create_connection(("127.0.0.1", 5900), timeout=10)
s.recv(12); s.sendall(b"RFB 003.008\n")
count = s.recv(1)[0]
print(" ".join(str(t) for t in s.recv(count)))'

# The other user, there before any run: /tmp/.X11-unix is its own (mode 0777), and it listens on
# the abstract names of the first displays.
spy_uid=65533
spy_folder=$(mktemp -d)
chmod 0777 "$spy_folder"
[[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
mount -t tmpfs -o "mode=0777,uid=$spy_uid,gid=$spy_uid" tmpfs /tmp/.X11-unix
# The checkout may be closed to other users (mktemp -d makes it 0700): the spy runs a copy.
install -m 0644 "$source_dir/tests/journey/spy.py" "$spy_folder/spy.py"
setpriv --reuid="$spy_uid" --regid="$spy_uid" --clear-groups \
  /usr/bin/python3 "$spy_folder/spy.py" "$spy_folder" >"$spy_folder/out" 2>&1 &
spy=$!
until grep -q '^spy: listening' "$spy_folder/out"; do
  kill -0 "$spy" 2>/dev/null || { cat "$spy_folder/out"; echo "keep_open: FAILED: the other user did not start" >&2; exit 1; }
  sleep 0.2
done
# spy_saw_nothing WHOSE: checks, while the run is open on $display, that the other user found
# its display and was refused, received no connection, and read neither the cookie of the
# display (from Vantoria's $XAUTHORITY) nor the VNC password in any command line or environment.
spy_saw_nothing() {
  local whose=$1 vantoria authority cookie
  vantoria=$(marked Contents/MacOS/Vantoria | head -n 1)
  authority=$(tr '\0' '\n' <"/proc/$vantoria/environ" | sed -n 's/^XAUTHORITY=//p')
  cookie=$(xauth -f "/proc/$vantoria/root$authority" list | awk '{print $3}' | sort -u)
  [[ -n "$cookie" ]] || fail "no cookie in $authority of $whose run"
  for _ in $(seq 1 300); do
    grep -q "X${display#:} " "$spy_folder/displays" && break
    sleep 0.2
  done
  grep -qx "/tmp/.X11-unix/X${display#:} refused" "$spy_folder/displays" ||
    fail "another user was not refused by the display $display of $whose run: $(cat "$spy_folder/displays")"
  [[ ! -s "$spy_folder/connections" ]] ||
    fail "connections of $whose run reached another user: $(cat "$spy_folder/connections")"
  # The secrets go to grep on its standard input: on its command line the other user reads them.
  local found
  found=$(printf '%s\n' $cookie "$(<"$password_file")" | grep -F -f - "$spy_folder/seen") || true
  [[ -z "$found" ]] || fail "another user read a secret of $whose run: $found"
  echo "keep_open: another user there first found nothing of $whose run, and its display refused it"
}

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
spy_saw_nothing root\'s
for entry in /proc/[0-9]*/environ; do
  ! tr '\0' '\n' 2>/dev/null <"$entry" | grep -qF -f "$password_file" ||
    fail "the display's password is in the environment of ${entry%/environ}: $(tr '\0' ' ' <"${entry%environ}cmdline")"
done
# A second run at the same time: another user, who reaches nothing of the first run's.
broker="$source_dir/build/dev/Vantoria.app/Contents/Resources/elevation_broker"
second_uid=$(bash "$source_dir/scripts/private-session.sh" "$broker" -- id -u)
[[ -n "$second_uid" && "$second_uid" != "$run_uid" ]] ||
  fail "a second run got the uid $second_uid of the first ($run_uid)"
# A process of the uid that run got, with no account: the next run takes another.
setpriv --reuid="$second_uid" --regid="$second_uid" --clear-groups sleep 600 &
holder=$!
third_uid=$(bash "$source_dir/scripts/private-session.sh" "$broker" -- id -u)
kill "$holder"
[[ -n "$third_uid" && "$third_uid" != "$second_uid" && "$third_uid" != "$run_uid" ]] ||
  fail "a run got the uid $third_uid while a process of the uid $second_uid ran"
for uid in "$second_uid" "$third_uid"; do
  for folder in /Users/vantoria-dev /Users/vantoria-dev/.vt-keyring; do
    ! nsenter --target "$first" --mount --root -- setpriv --reuid="$uid" --regid="$uid" \
      --clear-groups ls "$folder" >/dev/null 2>&1 ||
      fail "the uid $uid of another run lists the first run's $folder"
  done
done
echo "keep_open: the display, password, HOME and keyring are the run's own; other runs got uids" \
  "$second_uid and $third_uid"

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

# An ordinary user's run, with the same other user still there.
hand_dev_build_to "$source_dir" 65534
start_run "${as_ordinary[@]}" <&"$input"
await "run: Vantoria stays open on display"
display=$(sed -n 's/^run: Vantoria stays open on display \(:[0-9]*\).*/\1/p' "$work/log")
spy_saw_nothing "an ordinary user's"
kill -INT -- "-$run"
wait "$run" || true
give_back_dev_build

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
