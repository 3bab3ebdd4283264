# shellcheck shell=bash
# The dev build handed to an ordinary user for the runs of a journey test (interrupts.sh,
# keep_open.sh), in the test's own mount namespace:
#   source tests/journey/ordinary_user.sh
#   hand_dev_build_to SOURCE_DIR UID
# A checkout closed to others (mktemp -d makes it 0700), and a folder closed to others above it
# below /tmp or /run (a clone inside a mktemp -d folder), are laid open to that user, from the
# top down, as a run's private session does; the host's folders keep their modes. The dev build
# becomes UID's (run.sh builds in it): the caller gives it back with give_back_dev_build, from
# its EXIT trap. Sets as_ordinary to the command that runs a command as UID, with a HOME of its
# own and nothing of the caller's desktop.
hand_dev_build_to() {
  local source_dir=$1 uid=$2 folder closed home
  # shellcheck source=scripts/lib/session.sh
  source "$source_dir/scripts/lib/session.sh"
  local on_the_way=("$source_dir")
  folder=$(dirname "$source_dir")
  while [[ "$folder" == /tmp/* || "$folder" == /run/* ]]; do
    on_the_way=("$folder" "${on_the_way[@]}")
    folder=$(dirname "$folder")
  done
  for folder in "${on_the_way[@]}"; do
    open_to_others "$folder" && continue
    # Outside a test's scratch folder, which its end removes: it holds the checkout itself.
    closed=$(mktemp -d -p /tmp)
    mount --bind "$folder" "$closed"
    lay_open "$closed" "$folder"
  done
  home=$(mktemp -d)
  chown "$uid:$uid" "$home"
  handed_dev_build="$source_dir/build/dev"
  chown -R "$uid:$uid" "$handed_dev_build"
  as_ordinary=(setpriv --reuid="$uid" --regid="$uid" --clear-groups env -u DISPLAY
    -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$home" USER=nobody
    PATH=/usr/local/bin:/usr/bin:/bin)
}

give_back_dev_build() {
  [[ -z "${handed_dev_build:-}" ]] || chown -R 0:0 "$handed_dev_build"
}
