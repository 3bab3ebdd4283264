#!/usr/bin/env bash
# Runs a command as an ordinary development user in a private root, the way Vantoria meets a
# desktop user's machine, without touching the host:
#   bash scripts/private-session.sh BROKER [--keep FOLDER]... [--net] [--root-setup FILE] \
#     -- COMMAND [ARG]...
# - a private mount namespace whose root is a tmpfs holding the host's top-level folders, with
#   /Library, /Users (with /Users/Shared), /Volumes, /tmp and /run made afresh and empty;
# - the user "vantoria-dev" (home /Users/vantoria-dev), which exists only in private copies of
#   /etc/passwd and /etc/group bind-mounted over the host's;
# - a system bus and polkitd started for the run, with one rule (bind-mounted over
#   /etc/polkit-1/rules.d) that lets that user start BROKER through pkexec without a password,
#   so the application's privileged steps run through the real pkexec as in production.
# FOLDERs below /tmp or /run (a build tree, say) stay visible inside; everything else of the host
# is visible as it is. --net adds a private network namespace whose loopback is up, so servers of
# the run can take fixed ports without meeting anyone else's. FILE is sourced as root inside,
# after the daemons have started and before the command: it may start servers of its own and add
# their pids to the array "daemons". All daemons are stopped by their pids at the end; the
# namespace and its tmpfs mounts end with the command. Needs root: elsewhere, and where the
# namespace cannot be made, it says why and ends with status 77 (a skip for ctest).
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
  shift 5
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
  setpriv --reuid="$uid" --regid="$uid" --init-groups \
    env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XAUTHORITY \
    HOME="$home" USER="$user" LOGNAME="$user" TMPDIR=/tmp "$@" || status=$?
  exit "$status"
fi

# --- stage 2, in the private mount namespace: the new root -----------------------------------
if [[ "${1:-}" == --in-namespace ]]; then
  new_root=$2 broker=$3
  shift 3
  keep=() root_setup=""
  while [[ "${1:-}" != -- ]]; do
    case "$1" in
      --keep) keep+=("$2"); shift 2 ;;
      --root-setup) root_setup=$2; shift 2 ;;
      --net) ip link set lo up; shift ;;
      *) echo "private-session: unknown option $1" >&2; exit 2 ;;
    esac
  done
  shift  # --
  mount -t tmpfs -o mode=0755 tmpfs "$new_root"
  for entry in /* /.[!.]*; do
    [[ -e "$entry" || -L "$entry" ]] || continue
    name=${entry#/}
    case "$name" in Library | Users | Volumes | tmp | run) continue ;; esac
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
  for name in Library Users Volumes tmp run; do
    mkdir "$new_root/$name"
    mount -t tmpfs -o mode=0755 tmpfs "$new_root/$name"
  done
  chmod 1777 "$new_root/tmp"
  mkdir -m 1777 "$new_root/Users/Shared"
  for folder in "${keep[@]}"; do
    case "$folder" in
      /tmp/* | /run/*)
        mkdir -p "$new_root$folder"
        mount --rbind "$folder" "$new_root$folder"
        ;;
    esac
  done

  # The user, in private copies of the account files.
  uid=61000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  private=$new_root/run/vantoria-session
  mkdir -m 0755 "$private"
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

  exec chroot "$new_root" /bin/bash "$self" --in-root "$broker" "$uid" "$root_setup" -- "$@"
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
namespaces=(--mount)
for arg in "$@"; do
  [[ "$arg" == -- ]] && break
  [[ "$arg" == --net ]] && namespaces+=(--net)
done
unshare "${namespaces[@]}" --propagation private true 2>/dev/null ||
  skip "a private mount namespace is not possible here (unshare ${namespaces[*]} refused)"
# The new root's mount point: an empty folder of the host's /tmp, removed at the end.
new_root=$(mktemp -d /tmp/vt-session.XXXXXXXX)
status=0
unshare "${namespaces[@]}" --propagation private -- bash "$self" --in-namespace "$new_root" "$broker" "$@" ||
  status=$?
rmdir "$new_root" 2>/dev/null || true
exit "$status"
