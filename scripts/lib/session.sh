# shellcheck shell=bash
# The session scripts' functions, in the order a run goes through them. Sourced by
# scripts/run.sh and scripts/private-session.sh; a later step that starts in a new process (inside
# the private namespaces, as the development user) runs this file with the function's name:
#   bash scripts/lib/session.sh FUNCTION [ARG]...
#
#   1. own_children              every script: what it started ends with it, signals included
#   2. private_session           on the host: the checks and the private namespaces
#   3. build_private_root        in the namespaces: the new root (new_root_layout, which the
#                                C++ tests' private root follows too), the user and the polkit rule
#   4. start_system_daemons      in the new root, as root: a system bus and polkitd
#   5. as_user                   the command, as the development user
#   6. desktop                   as that user: a private display, session bus and keyring
#   7. show_application          run.sh's application, its painted screenshot and sign-in check
session_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
user=vantoria-dev
home=/Users/$user

skip() {
  echo "private-session: skipped: $*" >&2
  exit 77
}

# --- 1. the processes a script starts: stopped (SIGTERM, then waited for) when it ends ---------
own_children() {
  children=()
  trap stop_children EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

stop_children() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# --- 2. on the host: private_session BROKER [--keep FOLDER]... [--needs PATH]... [--net] ---------
#        [--root-setup FILE] -- COMMAND [ARG]...  (scripts/private-session.sh describes it)
private_session() {
  [[ $# -ge 3 ]] || { echo "usage: $0 BROKER [--keep FOLDER]... -- COMMAND [ARG]..." >&2; exit 2; }
  [[ "$(id -u)" == 0 ]] || skip "a private root needs root (CI runs as root)"
  local tool arg
  for tool in unshare setpriv dbus-daemon dbus-send pkexec /usr/lib/polkit-1/polkitd; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
  done
  [[ -d /etc/polkit-1/rules.d ]] || skip "/etc/polkit-1/rules.d is missing (package polkitd)"
  local namespaces=(--mount --pid --fork --kill-child)
  for arg in "${@:2}"; do
    [[ "$arg" == -- ]] && break
    [[ "$arg" == --net ]] && namespaces+=(--net)
  done
  unshare "${namespaces[@]}" --propagation private true 2>/dev/null ||
    skip "private namespaces are not possible here (unshare ${namespaces[*]} refused)"
  # The namespaces live as long as unshare does: it gets SIGKILL when this script ends without
  # stopping it (the parent's death signal), and its death kills the PID namespace's first
  # process and with it every process of the run. It runs in the background, so that this script
  # handles a signal at once.
  setpriv --pdeathsig KILL unshare "${namespaces[@]}" --propagation private -- \
    bash "$session_lib" build_private_root "$@" &
  session=$!
  trap 'stop_session 130' INT
  trap 'stop_session 143' TERM
  trap 'stop_session 129' HUP
  local status=0
  wait "$session" || status=$?
  exit "$status"
}

stop_session() {
  kill -KILL "$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  exit "$1"
}

# --- 3. in the private namespaces (the first process of the PID namespace): the new root --------
build_private_root() {
  local broker=$1
  shift
  local keep=() needs=() root_setup=""
  while [[ "${1:-}" != -- ]]; do
    case "$1" in
      --keep) keep+=("$2"); shift 2 ;;
      --needs) needs+=(--needs "$2"); shift 2 ;;
      --root-setup) root_setup=$2; shift 2 ;;
      --net) ip link set lo up; shift ;;
      *) echo "private-session: unknown option $1" >&2; exit 2 ;;
    esac
  done
  shift  # --
  # This file is held open: the new root is built over /tmp, which hides it here, and it is
  # copied into the new root through its descriptor.
  local script_fd
  exec {script_fd}<"$session_lib"
  local new_root=/tmp
  make_new_root "$new_root" "${keep[@]}"

  # The user, in private copies of the account files.
  local uid=61000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  local private=$new_root/run/vantoria-session
  mkdir -m 0755 "$private"
  cp "/proc/self/fd/$script_fd" "$private/session.sh"
  exec {script_fd}<&-
  cp /etc/passwd "$private/passwd"
  cp /etc/group "$private/group"
  echo "$user:x:$uid:$uid:Vantoria development user:$home:/bin/bash" >>"$private/passwd"
  echo "$user:x:$uid:" >>"$private/group"
  chmod 0644 "$private/passwd" "$private/group"
  mount --bind "$private/passwd" "$new_root/etc/passwd"
  mount --bind "$private/group" "$new_root/etc/group"

  # The one polkit rule: this user may run the broker through pkexec.
  mkdir -m 0755 "$private/rules.d"
  cat >"$private/rules.d/50-vantoria-dev.rules" <<EOF
polkit.addRule(function (action, subject) {
    if (action.id == "org.freedesktop.policykit.exec" && subject.user == "$user" &&
        action.lookup("program") == "$broker") {
        return polkit.Result.YES;
    }
});
EOF
  chmod 0644 "$private/rules.d/50-vantoria-dev.rules"
  mount --bind "$private/rules.d" "$new_root/etc/polkit-1/rules.d"

  exec chroot "$new_root" /bin/bash /run/vantoria-session/session.sh start_system_daemons \
    "$uid" "$root_setup" "${needs[@]}" -- "$@"
}

# new_root_layout [FOLDER]...: the new root, one step a line "STEP MODE PATH" (MODE "-" where it
# has none), in the order they are taken: every top-level entry of the host's "/" at its place
# (a folder bound with what is mounted below it, a file bound, a link copied), a fresh /proc,
# /Library, /Users, /Volumes, /tmp and /run as fresh, empty tmpfs mounts, /Users/Shared, and
# each FOLDER below /tmp or /run kept visible at its path. Written with shell built-ins only: the
# C++ tests' private root (tests/support/private_root) reads it once per test program and takes
# its steps itself, make_new_root takes them here.
new_root_layout() {
  local entry name folder
  for entry in /* /.[!.]*; do
    [[ -e "$entry" || -L "$entry" ]] || continue
    name=${entry#/}
    case "$name" in Library | Users | Volumes | tmp | run | proc | *$'\n'*) continue ;; esac
    if [[ -L "$entry" ]]; then
      echo "link - $entry"
    elif [[ -d "$entry" ]]; then
      echo "bind - $entry"
    elif [[ -f "$entry" ]]; then
      echo "bind-file - $entry"
    fi
  done
  # The processes of the caller's PID namespace (in a private session, its own) only.
  echo "proc - /proc"
  for name in Library Users Volumes run; do echo "tmpfs 0755 /$name"; done
  echo "tmpfs 1777 /tmp"
  echo "folder 1777 /Users/Shared"
  for folder in "$@"; do
    case "$folder" in /tmp/* | /run/*) echo "keep - $folder" ;; esac
  done
}

# make_new_root ROOT [FOLDER]...: ROOT (/tmp, say) becomes a tmpfs laid out by new_root_layout,
# in the caller's mount namespace. A kept FOLDER is held open first (the tmpfs on ROOT may hide
# it) and bound through its descriptor at the path the descriptor resolves to, its missing
# parents made with mode 0755; a folder named twice is bound once.
make_new_root() {
  local new_root=$1
  shift
  local layout line step mode path fd folder
  local -A held=()
  layout=$(new_root_layout "$@")
  while IFS= read -r line; do
    read_layout_line "$line"
    if [[ "$step" == keep && -z "${held[$path]:-}" ]]; then
      exec {fd}<"$path"
      held[$path]=$fd
    fi
  done <<<"$layout"
  mount -t tmpfs -o mode=0755 tmpfs "$new_root"
  while IFS= read -r line; do
    read_layout_line "$line"
    # One command a line, so that a failed step ends the run (set -e).
    case "$step" in
      link) cp -P "$path" "$new_root$path" ;;
      bind)
        mkdir "$new_root$path"
        mount --rbind "$path" "$new_root$path"
        ;;
      bind-file)
        touch "$new_root$path"
        mount --bind "$path" "$new_root$path"
        ;;
      proc)
        mkdir "$new_root$path"
        mount -t proc proc "$new_root$path"
        ;;
      tmpfs)
        mkdir "$new_root$path"
        mount -t tmpfs -o "mode=$mode" tmpfs "$new_root$path"
        ;;
      folder) mkdir -m "$mode" "$new_root$path" ;;
      keep)
        [[ -n "${held[$path]:-}" ]] || continue
        fd=${held[$path]}
        unset 'held[$path]'
        folder=$(readlink "/proc/self/fd/$fd")
        (umask 022 && mkdir -p "$new_root$folder")
        mount --rbind "/proc/self/fd/$fd" "$new_root$folder"
        exec {fd}<&-
        ;;
      *)
        echo "private-session: unknown step of the new root: $step" >&2
        exit 2
        ;;
    esac
  done <<<"$layout"
}

# Splits a layout line "STEP MODE PATH" into step, mode and path (a path may hold spaces).
read_layout_line() {
  step=${1%% *}
  local rest=${1#* }
  mode=${rest%% *}
  path=${rest#* }
}

# --- 4. inside the new root, as root: the daemons, then the command as the user ---------------
start_system_daemons() {
  uid=$1
  local root_setup=$2
  shift 2
  local needs=() path
  while [[ "${1:-}" != -- ]]; do
    needs+=("$2")
    shift 2
  done
  shift  # --
  for path in "${needs[@]}"; do
    as_user test -r "$path" ||
      skip "$path is out of reach of the ordinary user $user (a parent folder closed to others?)"
  done
  daemons=()
  trap stop_daemons EXIT
  mkdir -p /run/dbus
  daemons+=("$(dbus-daemon --system --fork --print-pid=1)")
  /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
  daemons+=($!)
  for _ in $(seq 1 200); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
      grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
  # shellcheck source=/dev/null
  [[ -n "$root_setup" ]] && source "$root_setup"
  mkdir -p "$home"
  chown "$uid:$uid" "$home"
  chmod 700 "$home"
  local status=0
  as_user "$@" || status=$?
  exit "$status"
}

stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# --- 5. the command as the development user, with nothing of the caller's desktop -------------
as_user() {
  setpriv --reuid="$uid" --regid="$uid" --init-groups \
    env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XAUTHORITY \
    HOME="$home" USER="$user" LOGNAME="$user" TMPDIR=/tmp "$@"
}

# --- 6. desktop COMMAND [ARG]...: COMMAND (a program or a function of this file) on a private ---
# Xvfb, with a private session bus and a keyring (password "dev", in VT_KEYRING, else
# $HOME/.vt-keyring) where there is no session bus yet; all of them end with it.
desktop() {
  own_children
  start_private_display
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    start_session_bus
    unlock_keyring "${VT_KEYRING:-$HOME/.vt-keyring}"
  fi
  "$@"
}

start_private_display() {
  local display_fd number
  exec {display_fd}<> <(:)
  xvfb "$display_fd" 1600x1000x24 >/dev/null 2>&1 &
  children+=($!)
  read -r -u "$display_fd" number
  export DISPLAY=":$number"
}

# xvfb FD SCREEN [OPTION]...: becomes an X server on a free display, whose number it writes to
# FD (so parallel servers never clash); the window tests' display (tests/support/display) too.
xvfb() {
  exec Xvfb -displayfd "$1" -screen 0 "$2" -nolisten tcp "${@:3}"
}

start_session_bus() {
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS
  children+=("$(sed -n 2p <<<"$bus")")
}

# The device key and the saved sign-in live in the Secret Service: a keyring on the session bus
# that ends with the bus.
unlock_keyring() {
  local keyring=$1
  mkdir -p "$keyring/run"
  chmod 700 "$keyring" "$keyring/run"
  printf dev | XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$keyring/run" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
}

# --- 7. show_application BUILD [--keep-open] [ARG]...: run.sh's application of BUILD (build/dev) -
# on the private display; the screenshot (VT_SCREENSHOT) once the page has painted, within
# VT_SCREENSHOT_TIMEOUT seconds; a sign-in check against the service; with --keep-open, the
# display over VNC until the application ends.
show_application() {
  local build=$1 keep_open=false
  shift
  if [[ "${1:-}" == --keep-open ]]; then
    keep_open=true
    shift
  fi
  local bin="$build/Vantoria.app/Contents/MacOS/Vantoria" helpers="$build/tests/support"
  NO_AT_BRIDGE=1 "$bin" "$@" &
  local app_pid=$!
  children=("$app_pid" "${children[@]}")
  # The screenshot is taken once the page has painted; an application that ends meanwhile ends
  # the run.
  local timeout=${VT_SCREENSHOT_TIMEOUT:-60} status shot
  "$helpers/display/vt_screenshot" --painted "$timeout" "$VT_SCREENSHOT" &
  local shot_pid=$!
  children+=("$shot_pid")
  while kill -0 "$shot_pid" 2>/dev/null && kill -0 "$app_pid" 2>/dev/null; do sleep 0.2; done
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    echo "run: Vantoria ended early with status $status" >&2
    exit 1
  fi
  wait "$shot_pid" && shot=0 || shot=$?
  if [[ "$shot" == 3 ]]; then
    echo "run: the page did not paint within $timeout s; $VT_SCREENSHOT shows the window as it is" >&2
    exit 1
  fi
  [[ "$shot" == 0 ]] || exit 1
  echo "run: no display here, so Vantoria runs on a private Xvfb; screenshot of the painted page saved to $VT_SCREENSHOT"
  # A check of the service with the dev build's client, beside the window: the window itself
  # stays signed out until someone signs in there.
  "$helpers/devservice/vt_dev_sign_in_check" ana@example.com senha-ana |
    sed 's/^/run: the development service answers a client of this build: /'
  if $keep_open; then
    local vnc=""
    if command -v x11vnc >/dev/null; then
      x11vnc -display "$DISPLAY" -localhost -rfbport 5900 -forever -nopw -quiet \
        >/dev/null 2>&1 &
      children+=($!)
      vnc=" (VNC: 127.0.0.1:5900)"
    fi
    echo "run: Vantoria stays open on display $DISPLAY$vnc; Ctrl+C stops it"
    wait "$app_pid" || true
  fi
  exit 0
}

# Run as a program: the named step.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  "$@"
fi
