# shellcheck shell=bash
# Sourced by root in a private session before the user's command: the session's system bus ends
# and its socket goes, so that polkit cannot be reached.
for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
rm -f /run/dbus/system_bus_socket
