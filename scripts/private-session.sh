#!/usr/bin/env bash
# Runs a command as an ordinary development user in a private root, the way Vantoria meets a
# desktop user's machine, without touching the host:
#   bash scripts/private-session.sh BROKER [--keep FOLDER]... [--needs PATH]... [--net] \
#     [--root-setup FILE] -- COMMAND [ARG]...
# - a private mount namespace whose root is a tmpfs holding the host's top-level folders, with
#   /Library, /Users (with /Users/Shared), /Volumes, /tmp and /run made afresh and empty;
# - a PID namespace of its own with its own /proc: every process of the run (the daemons, the
#   command and whatever they start) ends with it, however the run ends: at the command's end,
#   on SIGINT, SIGTERM or SIGHUP of this script, or when this script itself is killed;
# - the user "vantoria-dev" (home /Users/vantoria-dev), which exists only in private copies of
#   /etc/passwd and /etc/group bind-mounted over the host's;
# - a system bus and polkitd started for the run, with one rule (bind-mounted over
#   /etc/polkit-1/rules.d) that lets that user start BROKER through pkexec without a password,
#   so the application's privileged steps run through the real pkexec as in production.
# FOLDERs below /tmp or /run (a checkout, say) stay visible inside at their paths, their parents
# made afresh with mode 0755; everything else of the host is visible as it is. Each PATH must be
# readable by the user inside (a program of the build tree, say): where it is not, the run is
# skipped (status 77) with the reason. --net adds a private network namespace whose loopback is up, so servers of
# the run can take fixed ports without meeting anyone else's. FILE is sourced as root inside,
# after the daemons have started and before the command: it may start servers of its own and add
# their pids to the array "daemons". Nothing of the run is left on the host: the new root is
# built inside the namespace (over its private /tmp), so no folder of the host is made for it.
# Needs root: elsewhere, and where the namespaces cannot be made, it says why and ends with
# status 77 (a skip for ctest).
set -euo pipefail
user=vantoria-dev
home=/Users/$user
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

skip() {
  echo "private-session: skipped: $*" >&2
  exit 77
}

# --- stage 3, inside the new root, as root: the daemons, then the command as the user --------
if [[ "${1:-}" == --in-root ]]; then
  broker=$2 uid=$3 root_setup=$4
  shift 4
  needs=()
  while [[ "${1:-}" != -- ]]; do
    needs+=("$2")
    shift 2
  done
  shift  # --
  as_user() {
    setpriv --reuid="$uid" --regid="$uid" --init-groups \
      env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XAUTHORITY \
      HOME="$home" USER="$user" LOGNAME="$user" TMPDIR=/tmp "$@"
  }
  for path in "${needs[@]}"; do
    as_user test -r "$path" ||
      skip "$path is out of reach of the ordinary user $user (a parent folder closed to others?)"
  done
  daemons=()
  stop_daemons() {
    for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  }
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
  status=0
  as_user "$@" || status=$?
  exit "$status"
fi

# --- stage 2, in the private namespaces (the first process of the PID namespace): the new root
if [[ "${1:-}" == --in-namespace ]]; then
  broker=$2
  shift 2
  keep=() needs=() root_setup=""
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
  # The kept folders and this script are held open: the new root is built over /tmp, which
  # hides them here, and they are bound into it through their descriptors.
  kept_fds=()
  for folder in "${keep[@]}"; do
    case "$folder" in
      /tmp/* | /run/*)
        exec {fd}<"$folder"
        kept_fds+=("$fd")
        ;;
    esac
  done
  exec {script_fd}<"$self"
  new_root=/tmp
  mount -t tmpfs -o mode=0755 tmpfs "$new_root"
  for entry in /* /.[!.]*; do
    [[ -e "$entry" || -L "$entry" ]] || continue
    name=${entry#/}
    case "$name" in Library | Users | Volumes | tmp | run | proc) continue ;; esac
    if [[ -L "$entry" ]]; then
      cp -P "$entry" "$new_root/$name"
    elif [[ -d "$entry" ]]; then
      mkdir "$new_root/$name"
      mount --rbind "$entry" "$new_root/$name"
    elif [[ -f "$entry" ]]; then
      touch "$new_root/$name"
      mount --bind "$entry" "$new_root/$name"
    fi
  done
  # The PID namespace's own processes only.
  mkdir "$new_root/proc"
  mount -t proc proc "$new_root/proc"
  for name in Library Users Volumes tmp run; do
    mkdir "$new_root/$name"
    mount -t tmpfs -o mode=0755 tmpfs "$new_root/$name"
  done
  chmod 1777 "$new_root/tmp"
  mkdir -m 1777 "$new_root/Users/Shared"
  for fd in "${kept_fds[@]}"; do
    folder=$(readlink "/proc/self/fd/$fd")
    mkdir -p "$new_root$folder"
    mount --rbind "/proc/self/fd/$fd" "$new_root$folder"
    exec {fd}<&-
  done

  # The user, in private copies of the account files.
  uid=61000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  private=$new_root/run/vantoria-session
  mkdir -m 0755 "$private"
  cp "/proc/self/fd/$script_fd" "$private/private-session.sh"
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

  exec chroot "$new_root" /bin/bash /run/vantoria-session/private-session.sh --in-root "$broker" \
    "$uid" "$root_setup" "${needs[@]}" -- "$@"
fi

# --- stage 1, on the host ----------------------------------------------------------------------
[[ $# -ge 3 ]] || { echo "usage: $0 BROKER [--keep FOLDER]... -- COMMAND [ARG]..." >&2; exit 2; }
[[ "$(id -u)" == 0 ]] || skip "a private root needs root (CI runs as root)"
for tool in unshare setpriv dbus-daemon dbus-send pkexec /usr/lib/polkit-1/polkitd; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
done
[[ -d /etc/polkit-1/rules.d ]] || skip "/etc/polkit-1/rules.d is missing (package polkitd)"
broker=$1
shift
namespaces=(--mount --pid --fork --kill-child)
for arg in "$@"; do
  [[ "$arg" == -- ]] && break
  [[ "$arg" == --net ]] && namespaces+=(--net)
done
unshare "${namespaces[@]}" --propagation private true 2>/dev/null ||
  skip "private namespaces are not possible here (unshare ${namespaces[*]} refused)"
# The namespaces live as long as unshare does: it gets SIGKILL when this script ends without
# stopping it (the parent's death signal), and its death kills the PID namespace's first process
# and with it every process of the run. It runs in the background, so that this script handles
# a signal at once.
setpriv --pdeathsig KILL unshare "${namespaces[@]}" --propagation private -- \
  bash "$self" --in-namespace "$broker" "$@" &
session=$!
stop() {
  kill -KILL "$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
status=0
wait "$session" || status=$?
exit "$status"
