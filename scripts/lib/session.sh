# shellcheck shell=bash
# The session scripts' functions, in the order a run goes through them. Sourced by
# scripts/run.sh and scripts/private-session.sh; a later step that starts in a new process (inside
# the private namespaces, as the development user) runs this file with the function's name:
#   bash scripts/lib/session.sh FUNCTION [ARG]...
#
#   1. own_children, tied,       every script: what it started ends with it, signals included,
#      supervise, keep           and whatever ends it, SIGKILL included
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

# tied PARENT COMMAND [ARG]...: becomes COMMAND, which the kernel kills (SIGKILL) when PARENT,
# the shell that started it in the background, ends, however it ends; where PARENT ended
# before the tie was made, it ends at once. Used as: tied "$$" COMMAND [ARG]... &
tied() {
  local parent=$1
  shift
  exec setpriv --pdeathsig KILL -- bash -c '[[ "$PPID" == "$0" ]] || exit 137; exec "$@"' \
    "$parent" "$@"
}

# supervise COMMAND [ARG]...: runs COMMAND, an `unshare --pid --fork --kill-child ...` whose end
# ends every process of its PID namespace, tied to this shell; SIGINT, SIGTERM and SIGHUP of
# this shell end it at once (SIGKILL: unshare ignores SIGINT and SIGTERM), and so does this
# shell's own death. Ends this shell with COMMAND's status (130, 143 or 129 after a signal).
# COMMAND reads this shell's standard input.
supervise() {
  tied "$$" "$@" 0<&0 &
  hold "$!" KILL
}

# keep COMMAND [ARG]...: runs COMMAND below the keeper (scripts/lib/keeper.py), which holds
# every process COMMAND starts, forked daemons included, and ends them all, removes the run's
# folder (VT_RUN_FOLDER) and ends itself when COMMAND ends, when this shell is stopped (SIGINT,
# SIGTERM, SIGHUP: the keeper is sent SIGTERM) and when this shell dies, SIGKILL included. Ends
# this shell with the keeper's status once everything has ended. COMMAND reads this shell's
# standard input.
keep() {
  python3 "$(dirname "$session_lib")/keeper.py" "$$" -- "$@" 0<&0 &
  hold "$!" TERM
}

# hold PID SIGNAL: waits for the child PID and ends this shell with its status; SIGINT, SIGTERM
# and SIGHUP of this shell send it SIGNAL, wait for it and end this shell with 130, 143 or 129.
hold() {
  held=$1 held_signal=$2
  trap 'end_held 130' INT
  trap 'end_held 143' TERM
  trap 'end_held 129' HUP
  local status=0
  wait "$held" || status=$?
  exit "$status"
}

end_held() {
  kill "-$held_signal" "$held" 2>/dev/null || true
  wait "$held" 2>/dev/null || true
  exit "$1"
}

# wait_for_bus_name BUS NAME SECONDS: waits until NAME has an owner on BUS (--system or
# --session); false when it has none after SECONDS.
wait_for_bus_name() {
  local tries=$(($3 * 10))
  while ((tries-- > 0)); do
    dbus-send "$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true' &&
      return 0
    sleep 0.1
  done
  return 1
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
  # An IPC namespace of its own: the shared memory that the private display and its clients make
  # ends with the run, also when they are killed (else every run leaves its segments behind
  # until the machine's limit is reached and X clients fail with "No space left on device").
  local namespaces=(--mount --ipc --pid --fork --kill-child)
  for arg in "${@:2}"; do
    [[ "$arg" == -- ]] && break
    [[ "$arg" == --net ]] && namespaces+=(--net)
  done
  unshare "${namespaces[@]}" --propagation private true 2>/dev/null ||
    skip "private namespaces are not possible here (unshare ${namespaces[*]} refused)"
  # The namespaces live as long as unshare does, and unshare as long as this script: its death
  # kills the PID namespace's first process and with it every process of the run.
  supervise unshare "${namespaces[@]}" --propagation private -- \
    bash "$session_lib" build_private_root "$@"
}

# --- 3. in the private namespaces (the first process of the PID namespace): the new root --------
build_private_root() {
  local broker=$1
  shift
  local keep=() needs=() root_setup="" output=""
  while [[ "${1:-}" != -- ]]; do
    case "$1" in
      --keep) keep+=("$2"); shift 2 ;;
      --needs) needs+=(--needs "$2"); shift 2 ;;
      --root-setup) root_setup=$2; shift 2 ;;
      --output) output=$2; shift 2 ;;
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

  # The user, in private copies of the account files, with a uid that no other run of the
  # machine holds (session_uid).
  session_uid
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
    "$uid" "$uid_lock" "$root_setup" "$output" "${needs[@]}" -- "$@"
}

# session_uid: sets uid to the first number from 61000 that no account of the host's account
# files names, that no process of the machine runs as (uid_in_use) and that no other run holds,
# and uid_lock to a descriptor holding it: a lock in the host's /run (root's alone), taken
# before the new root hides it, and held by this run's first process until the run ends.
session_uid() {
  local locks=/run/vantoria-session-uids
  mkdir -p -m 0700 "$locks"
  uid=61000
  for (( ; ; uid++)); do
    getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null && continue
    exec {uid_lock}>"$locks/$uid"
    if flock -n "$uid_lock"; then
      # Under the lock: no other run takes the number meanwhile.
      uid_in_use "$uid" || return 0
    fi
    exec {uid_lock}>&-
  done
}

# uid_in_use UID: whether a process of the machine (the host's /proc, which the new root does
# not hide here) has UID among its real, effective, saved or file-system user or group ids.
uid_in_use() {
  grep -sqE "^(Uid|Gid):.*[[:space:]]$1([[:space:]]|\$)" /proc/[0-9]*/status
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
# parents made with mode 0755; a folder named twice is bound once. A kept folder closed to
# others (a checkout made by mktemp -d, say) is laid open instead: a tmpfs of mode 0755 at its
# path, with each of its entries bound into it (the C++ tests' private root does the same).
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
        if open_to_others "/proc/self/fd/$fd"; then
          mount --rbind "/proc/self/fd/$fd" "$new_root$folder"
        else
          lay_open "/proc/self/fd/$fd" "$new_root$folder"
        fi
        exec {fd}<&-
        ;;
      *)
        echo "private-session: unknown step of the new root: $step" >&2
        exit 2
        ;;
    esac
  done <<<"$layout"
}

# Whether others may enter FOLDER.
open_to_others() {
  (($(stat -L -c '0%a' "$1") & 01))
}

# lay_open FOLDER TARGET: TARGET becomes a tmpfs (0755) holding each entry of FOLDER bound at its
# name (a link copied; sockets and pipes left out).
lay_open() {
  local folder=$1 target=$2 entry name
  mount -t tmpfs -o mode=0755 tmpfs "$target"
  for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    name=${entry##*/}
    if [[ -L "$entry" ]]; then
      cp -P "$entry" "$target/$name"
    elif [[ -d "$entry" ]]; then
      mkdir "$target/$name"
      mount --rbind "$entry" "$target/$name"
    elif [[ -f "$entry" ]]; then
      touch "$target/$name"
      mount --bind "$entry" "$target/$name"
    fi
  done
}

# reachable_by_others CHECKOUT: on the host, before a build, whether the private session's user
# will reach CHECKOUT: a folder closed to others on the way to it is named, and the run ends.
# CHECKOUT itself, and the folders above it below /tmp or /run, are laid open by the session.
reachable_by_others() {
  local checkout=$1 folder
  folder=$(dirname "$checkout")
  while [[ "$folder" != / ]]; do
    case "$folder" in /tmp | /tmp/* | /run | /run/*) ;; *)
      open_to_others "$folder" || closed_to_others "$checkout" "$folder" ;;
    esac
    folder=$(dirname "$folder")
  done
  case "$checkout" in /tmp/* | /run/*) ;; *)
    open_to_others "$checkout" || closed_to_others "$checkout" "$checkout" ;;
  esac
  for folder in "$checkout/build" "$checkout/build/dev"; do
    [[ ! -d "$folder" ]] || open_to_others "$folder" || closed_to_others "$checkout" "$folder"
  done
  (($(umask) & 01)) && {
    echo "run: the umask $(umask) would close the folders of the build to others, so the ordinary" \
      "user $user could not run Vantoria: run with umask 022" >&2
    exit 1
  }
  return 0
}

closed_to_others() {
  echo "run: the checkout $1 is out of reach of the ordinary user $user, who runs Vantoria:" \
    "the folder $2 is closed to others (open it with chmod o+x, or clone below /tmp)" >&2
  exit 1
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
  uid=$1 uid_lock=$2
  local root_setup=$3 output=$4
  shift 4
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
  session_output=$output
  trap stop_daemons EXIT
  mkdir -p /run/dbus
  daemons+=("$(dbus-daemon --system --fork --print-pid=1)")
  /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
  daemons+=($!)
  wait_for_bus_name --system org.freedesktop.PolicyKit1 20 || true
  # shellcheck source=/dev/null
  [[ -n "$root_setup" ]] && source "$root_setup"
  mkdir -p "$home"
  chown "$uid:$uid" "$home"
  chmod 700 "$home"
  # What the user writes for the caller: root's and the user's alone.
  if [[ -n "$output" ]]; then
    chown "0:$uid" "$output"
    chmod 0770 "$output"
  fi
  # The display's password, as a file of the user's own in the private HOME.
  if [[ -n "${VT_VNC_PASSWORD_FILE:-}" ]]; then
    install -o "$uid" -g "$uid" -m 0600 "$VT_VNC_PASSWORD_FILE" "$home/.vnc-password"
    export VT_VNC_PASSWORD_NAME=$VT_VNC_PASSWORD_FILE VT_VNC_PASSWORD_FILE=$home/.vnc-password
  fi
  local status=0
  as_user "$@" || status=$?
  exit "$status"
}

# At the session's end its daemons are stopped and the OUTPUT folder is root's alone again: a
# later session that gets the same uid reaches nothing of this one's.
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -z "${session_output:-}" ]] || chown 0:0 "$session_output" 2>/dev/null || true
}

# --- 5. the command as the development user, with nothing of the caller's desktop -------------
as_user() {
  setpriv --reuid="$uid" --regid="$uid" --init-groups \
    env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XAUTHORITY \
    HOME="$home" USER="$user" LOGNAME="$user" TMPDIR=/tmp "$@" {uid_lock}>&-
}

# --- 6. desktop COMMAND [ARG]...: COMMAND (a program or a function of this file) on a private ---
# Xvfb, with a private session bus, a runtime folder ($XDG_RUNTIME_DIR) and a keyring (in
# VT_KEYRING, else $HOME/.vt-keyring) where there is no session bus yet; all of them end with it.
# The display admits only the holders of its cookie ($XAUTHORITY, a fresh one in the run's
# folder VT_RUN_FOLDER, else in the HOME, which only this user may enter), which no process has
# in its arguments or environment. It listens only on its abstract socket, the name its clients
# try first, which it holds for as long as it runs so that nobody else can listen there: neither
# on TCP nor in /tmp/.X11-unix, a folder another user may have made and could swap sockets in.
desktop() {
  own_children
  start_private_display
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    local keyring=${VT_KEYRING:-$HOME/.vt-keyring}
    export XDG_RUNTIME_DIR=${VT_RUN_FOLDER:-$keyring}/run
    mkdir -p "$keyring" "$XDG_RUNTIME_DIR"
    chmod 700 "$keyring" "$XDG_RUNTIME_DIR"
    start_session_bus
    unlock_keyring "$keyring"
  fi
  "$@"
}

start_private_display() {
  local display_fd number="" cookie server
  export XAUTHORITY=${VT_RUN_FOLDER:-$HOME}/.Xauthority
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  rm -f "$XAUTHORITY"
  # The server reads every cookie of its file at its start; the client's entry names the display
  # once the server has chosen it.
  (umask 077 && : >"$XAUTHORITY" && add_cookie :0 "$cookie")
  exec {display_fd}<> <(:)
  xvfb "$display_fd" 1600x1000x24 -auth "$XAUTHORITY" -nolisten unix >/dev/null 2>&1 &
  server=$!
  children+=("$server")
  until read -r -t 1 -u "$display_fd" number; do
    kill -0 "$server" 2>/dev/null || { echo "run: the private display (Xvfb) did not start" >&2; exit 1; }
  done
  exec {display_fd}<&-
  add_cookie ":$number" "$cookie"
  export DISPLAY=":$number"
}

# add_cookie DISPLAY COOKIE: an entry of $XAUTHORITY, handed to xauth on its standard input (a
# command line is readable by every user of the machine).
add_cookie() {
  printf 'add %s MIT-MAGIC-COOKIE-1 %s\n' "$1" "$2" | xauth -q -f "$XAUTHORITY" source -
}

# xvfb FD SCREEN [OPTION]...: an X server on the first display number that no other server
# holds, which it writes to FD once the server is ready; the server is its child, tied to it,
# and ends with it (SIGTERM, SIGINT and SIGHUP end the server first). Every X server of this
# project starts here (the session's, the window tests' in tests/support/display): a number is
# taken under a lock in /tmp/.vt-displays that all of them honour, and only where no other X
# server has it (display_free); one that took it meanwhile (a server in another mount namespace
# of the same network namespace, say) makes the server end at once, and the next is tried.
# The server listens on the abstract socket of its number (which it then holds) and, unless an
# OPTION says otherwise, on its socket in /tmp/.X11-unix; never on TCP.
xvfb() {
  local fd=$1 screen=$2 number lock ready server reply status me=$BASHPID
  shift 2
  for ((number = 0; number < 1000; number++)); do
    display_lock "$number" || continue
    if display_free "$number"; then
      exec {ready}<> <(:)
      tied "$me" Xvfb ":$number" -displayfd "$ready" -screen 0 "$screen" -nolisten tcp "$@" \
        {fd}>&- &
      server=$!
      reply=""
      until read -r -t 1 -u "$ready" reply; do kill -0 "$server" 2>/dev/null || break; done
      exec {ready}<&-
      if [[ -n "$reply" ]]; then
        echo "$number" >&"$fd"
        exec {fd}>&-
        hold_server "$server"
      fi
      wait "$server" || status=$?
      # A server that ended though the number is still free did not end for the number.
      display_free "$number" && return "${status:-1}"
    fi
    exec {lock}<&-
  done
  echo "xvfb: no free display number below 1000" >&2
  return 1
}

# display_lock NUMBER: sets lock to a descriptor holding the project's lock on the display
# NUMBER (a file of a folder open to every user, in the /tmp where the display's sockets lie);
# false when another server holds it. The lock ends with the last process that holds the
# descriptor, however it ends.
display_lock() {
  local locks=/tmp/.vt-displays
  if [[ ! -d "$locks" ]]; then
    (umask 0 && mkdir -m 1777 "$locks") 2>/dev/null || true
  fi
  [[ -e "$locks/$1" ]] || (umask 022 && : >"$locks/$1") 2>/dev/null || true
  { exec {lock}<"$locks/$1"; } 2>/dev/null || return 1
  flock -n "$lock" && return 0
  exec {lock}<&-
  return 1
}

# display_free NUMBER: whether no X server has the display NUMBER: neither its lock file (the one
# every X server takes that is started without -displayfd), nor its socket in /tmp/.X11-unix,
# nor its abstract name in this network namespace.
display_free() {
  [[ ! -e "/tmp/.X$1-lock" && ! -e "/tmp/.X11-unix/X$1" && ! -L "/tmp/.X11-unix/X$1" ]] &&
    ! grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix
}

# hold_server PID: waits for the server PID and ends with its status; SIGTERM, SIGINT and SIGHUP
# are passed on to it first.
hold_server() {
  local server=$1 status
  trap 'kill -TERM "$server" 2>/dev/null || true' TERM INT HUP
  for (( ; ; )); do
    wait "$server" && status=0 || status=$?
    kill -0 "$server" 2>/dev/null || exit "$status"
  done
}

start_session_bus() {
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS
  children+=("$(sed -n 2p <<<"$bus")")
}

# unlock_keyring FOLDER: the device key and the saved sign-in live in the Secret Service: a
# keyring kept in FOLDER, on the session bus, sharing the caller's XDG_RUNTIME_DIR, unlocked
# with a password of its own made afresh with the keyring (FOLDER/password, the user's alone;
# a keyring kept without one is made anew). Returns once the keyring owns
# org.freedesktop.secrets on the bus: a client that came earlier would have the bus start a
# second, locked keyring of its own.
unlock_keyring() {
  local keyring=$1
  [[ -n "${XDG_RUNTIME_DIR:-}" ]] || { echo "unlock_keyring: XDG_RUNTIME_DIR is not set" >&2; return 1; }
  mkdir -p "$keyring"
  chmod 700 "$keyring"
  if [[ ! -s "$keyring/password" ]]; then
    rm -rf "$keyring/keyrings"
    (umask 077 && od -An -N24 -tx1 /dev/urandom | tr -d ' \n' >"$keyring/password")
  fi
  XDG_DATA_HOME="$keyring" gnome-keyring-daemon --unlock --components=secrets \
    <"$keyring/password" >/dev/null
  wait_for_bus_name --session org.freedesktop.secrets 30 || {
    echo "unlock_keyring: the keyring did not appear on the session bus within 30 s" >&2
    return 1
  }
}

# --- 7. show_application BUILD [--keep-open] [ARG]...: run.sh's application of BUILD (build/dev) -
# on the private display; the screenshot (VT_SCREENSHOT) once the page has painted, within
# VT_SCREENSHOT_TIMEOUT seconds, readable by its user alone; a sign-in check against the
# service; with --keep-open, the display over VNC (the password in the file
# VT_VNC_PASSWORD_FILE, which x11vnc alone reads) and, after each end of the application, a new
# start of it on Enter, until the run is stopped.
show_application() {
  local build=$1 keep_open=false
  shift
  if [[ "${1:-}" == --keep-open ]]; then
    keep_open=true
    shift
  fi
  local password_file=${VT_VNC_PASSWORD_FILE:-}
  unset VT_VNC_PASSWORD_FILE
  local bin="$build/Vantoria.app/Contents/MacOS/Vantoria" helpers="$build/tests/support"
  NO_AT_BRIDGE=1 "$bin" "$@" </dev/null &
  local app_pid=$!
  children=("$app_pid" "${children[@]}")
  # The screenshot is taken once the page has painted; an application that ends meanwhile ends
  # the run.
  local timeout=${VT_SCREENSHOT_TIMEOUT:-60} status shot
  rm -f "$VT_SCREENSHOT"
  (umask 077 && exec "$helpers/display/vt_screenshot" --painted "$timeout" "$VT_SCREENSHOT") &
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
  "$helpers/devservice/vt_dev_sign_in_check" ana@example.com <<<senha-ana |
    sed 's/^/run: the development service answers a client of this build: /'
  $keep_open || exit 0
  local vnc=""
  if command -v x11vnc >/dev/null && [[ -n "$password_file" ]]; then
    serve_display 5900 "$password_file"
    vnc=" (VNC: 127.0.0.1:5900, password in ${VT_VNC_PASSWORD_NAME:-$password_file})"
  fi
  echo "run: Vantoria stays open on display $DISPLAY$vnc; Ctrl+C stops it"
  for (( ; ; )); do
    wait "$app_pid" || true
    echo "run: Vantoria ended; the session and its private HOME, /Library and /Users stay:" \
      "Enter starts Vantoria again, Ctrl+C ends the run"
    # Without a terminal to read, the session stays until the run is stopped.
    read -r _ || while :; do sleep 3600; done
    NO_AT_BRIDGE=1 "$bin" "$@" </dev/null &
    app_pid=$!
    children=("$app_pid" "${children[@]}")
  done
}

# serve_display PORT FILE: x11vnc, a client of the display with its cookie, serves it on
# 127.0.0.1:PORT to whoever gives the password in FILE (copied into a file of its own, removed
# once read: the password is never in a process's environment or arguments). A port that is
# taken ends the run with "address in use" and the port.
serve_display() {
  local port=$1 folder
  folder=$(mktemp -d -p "${VT_RUN_FOLDER:-${TMPDIR:-/tmp}}")
  (umask 077 && cp "$2" "$folder/password")
  x11vnc -display "$DISPLAY" -auth "$XAUTHORITY" -localhost -noipv6 -rfbport "$port" -forever \
    -quiet -passwdfile "rm:$folder/password" >"$folder/log" 2>&1 &
  local vnc_pid=$!
  children+=("$vnc_pid")
  until grep -q '^PORT=' "$folder/log"; do
    if ! kill -0 "$vnc_pid" 2>/dev/null; then
      if grep -q 'could not obtain listening port' "$folder/log"; then
        echo "run: the display cannot be served over VNC: address in use: 127.0.0.1:$port" >&2
      else
        echo "run: x11vnc did not start:" >&2
        sed 's/^/run:   /' "$folder/log" >&2
      fi
      rm -rf "$folder"
      exit 1
    fi
    sleep 0.2
  done
  rm -rf "$folder"
}

# Run as a program: the named step.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  "$@"
fi
