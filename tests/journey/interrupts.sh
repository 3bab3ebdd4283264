#!/usr/bin/env bash
# Interrupted runs leave nothing behind:
#   bash tests/journey/interrupts.sh SOURCE_DIR
# stops `bash scripts/run.sh` and `bash scripts/run.sh --keep-open` with Ctrl+C (SIGINT to the
# process group, as a terminal sends it), with SIGTERM and SIGHUP, and with SIGKILL of run.sh
# itself at several points (the build, the session's start, the page's load, an open window),
# and kills a private session with SIGKILL; then kills run.sh run by an ordinary user (65534,
# with the dev build handed to that user for the cases) with SIGKILL at three moments (the
# build, the page's load, an open window). After each it checks that no process of the run is
# left (each run carries a mark in its environment, which every process it starts inherits),
# that nothing listens on the run's ports (8443, 8444, VNC's 5900), that no vt-session.* or
# vt-run.* folder stays in the runs' temporary folder and that no display socket of the ordinary
# user is left. Runs in a network and mount namespace of its own (so the development service's
# fixed ports and x11vnc's port meet no other run), with a temporary folder (TMPDIR) and a
# /tmp/.X11-unix of its own, so that what another run on the machine keeps meanwhile is never
# taken for this one's. Needs root (the private session): elsewhere it ends with 77.
set -euo pipefail
source_dir=$1
[[ "$(id -u)" == 0 ]] || { echo "interrupts: skipped: the private session needs root"; exit 77; }
if [[ "${VT_INTERRUPTS_ISOLATED:-}" != 1 ]]; then
  VT_INTERRUPTS_ISOLATED=1 exec unshare --net --mount -- \
    bash -c 'ip link set lo up && exec bash "$@"' interrupts "$0" "$@"
fi
broker="$source_dir/build/dev/Vantoria.app/Contents/Resources/elevation_broker"
# The runs' temporary folder, which the ordinary user's runs reach too, and the display sockets'
# folder, both this test's alone.
scratch=$(mktemp -d)
chmod 1777 "$scratch"
export TMPDIR=$scratch
[[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
log=$(mktemp)
trap 'rm -rf "$scratch"' EXIT
failures=0

sessions() {
  find "$scratch" -maxdepth 1 \( -name 'vt-session.*' -o -name 'vt-run.*' \) 2>/dev/null
  find /tmp/.X11-unix -maxdepth 1 -user "$ordinary" 2>/dev/null
}
ordinary=65534
listening() { ss -Hltn '( sport = :8443 or sport = :8444 or sport = :5900 )'; }

# The processes whose environment carries the mark.
marked() {
  local entry pid
  for entry in /proc/[0-9]*/environ; do
    pid=${entry#/proc/}
    pid=${pid%/environ}
    tr '\0' '\n' 2>/dev/null <"$entry" | grep -qxF "VT_INTERRUPT_MARK=$1" &&
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
  return 0
}

# Starts a command as a terminal's foreground job would: in a process group of its own, with
# SIGINT and SIGQUIT at their defaults (a background job of a script has them ignored).
foreground='import os, signal, sys
os.setsid()
signal.signal(signal.SIGINT, signal.SIG_DFL)
signal.signal(signal.SIGQUIT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])'

# One case: starts COMMAND in a process group of its own, waits for PATTERN in its output (and
# DELAY seconds more), sends SIGNAL (INT goes to the group, the others to the process), and
# checks what is left.
interrupt() {
  local what=$1 pattern=$2 delay=$3 signal=$4
  shift 4
  local mark before pid status leftover
  mark=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
  before=$(sessions | sort)
  echo "interrupts: $what"
  (cd "$source_dir" && exec env VT_INTERRUPT_MARK="$mark" python3 -c "$foreground" "$@") >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1500); do
    grep -q -- "$pattern" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if ! grep -q -- "$pattern" "$log"; then
    sed 's/^/  | /' "$log"
    echo "interrupts: FAILED: $what: \"$pattern\" never came"
    failures=$((failures + 1))
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return
  fi
  sleep "$delay"
  local sent=0
  if [[ "$signal" == INT ]]; then kill -INT -- "-$pid" || sent=$?; else kill "-$signal" "$pid" || sent=$?; fi
  if ((sent != 0)); then
    sed 's/^/  | /' "$log"
    echo "interrupts: FAILED: $what: the run ended before the signal could be sent"
    failures=$((failures + 1))
    wait "$pid" 2>/dev/null || true
    return
  fi
  status=0
  { wait "$pid"; } 2>/dev/null || status=$?
  # What the run started ends after it (a kept run's processes are asked to end first): a
  # minute's bound on a hang.
  for _ in $(seq 1 120); do
    leftover=$(marked "$mark")
    [[ -z "$leftover" ]] && break
    sleep 0.5
  done
  local new
  for _ in $(seq 1 60); do
    new=$(comm -13 <(echo "$before") <(sessions | sort))
    [[ -z "$new" ]] && break
    sleep 1
  done
  if [[ -n "$leftover" || -n "$new" ]] || listening | grep -q .; then
    sed 's/^/  | /' "$log"
    echo "interrupts: FAILED: $what (status $status) left:"
    [[ -n "$leftover" ]] && sed 's/^/  process /' <<<"$leftover"
    [[ -n "$new" ]] && sed 's/^/  folder /' <<<"$new"
    listening | sed 's/^/  listening /'
    failures=$((failures + 1))
    kill -KILL $(cut -d' ' -f1 <<<"$leftover") 2>/dev/null || true
    return
  fi
  echo "interrupts: $what: ended with status $status, nothing left"
}

started='run: Vantoria runs as the user vantoria-dev'
open='run: Vantoria stays open on display'
interrupt "run.sh, SIGTERM while the session starts" "$started" 1 TERM bash scripts/run.sh
# Soon after the start: on an idle machine the whole run (page, screenshot, sign-in check) takes
# only a few seconds.
interrupt "run.sh, Ctrl+C while the page loads" "$started" 1 INT bash scripts/run.sh
interrupt "run.sh --keep-open, Ctrl+C while it is open" "$open" 1 INT bash scripts/run.sh --keep-open
interrupt "run.sh --keep-open, SIGTERM while it is open" "$open" 1 TERM bash scripts/run.sh --keep-open
interrupt "run.sh --keep-open, SIGHUP while it is open" "$open" 1 HUP bash scripts/run.sh --keep-open
# run.sh itself killed outright, at every stage of a run: whatever it started goes with it.
interrupt "run.sh, SIGKILL during the build" "run: building the dev build" 0 KILL bash scripts/run.sh
interrupt "run.sh, SIGKILL while the session starts" "$started" 0 KILL bash scripts/run.sh
interrupt "run.sh, SIGKILL while the page loads" "$started" 2 KILL bash scripts/run.sh
interrupt "run.sh --keep-open, SIGKILL while it is open" "$open" 1 KILL bash scripts/run.sh --keep-open
# The session's own script killed outright: its namespaces go with it.
interrupt "a private session, SIGKILL" "daemons started" 1 KILL bash scripts/private-session.sh \
  "$broker" -- bash -c 'sleep 600 & sleep 600 & echo "daemons started"; wait'

# run.sh run by an ordinary user, killed outright: the keeper it runs below ends whatever it
# started. The dev build is that user's for these cases (run.sh builds in it), and root's again
# after them.
dev="$source_dir/build/dev"
as_ordinary=()
if [[ -d "$dev" ]]; then
  source "$source_dir/tests/journey/ordinary_user.sh"
  trap 'give_back_dev_build; rm -rf "$scratch"' EXIT
  hand_dev_build_to "$source_dir" "$ordinary"
  interrupt "run.sh as an ordinary user, SIGKILL during the build" "run: building the dev build" 0 \
    KILL "${as_ordinary[@]}" bash scripts/run.sh
  interrupt "run.sh as an ordinary user, SIGKILL while the page loads" \
    "run: development service on" 1 KILL "${as_ordinary[@]}" bash scripts/run.sh
  interrupt "run.sh --keep-open as an ordinary user, SIGKILL while it is open" "$open" 1 KILL \
    "${as_ordinary[@]}" bash scripts/run.sh --keep-open
fi

((failures == 0)) || { echo "interrupts: $failures case(s) left something behind"; exit 1; }
echo "interrupts: every interrupted run left nothing behind"
