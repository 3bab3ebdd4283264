#!/usr/bin/env bash
# Runs a command as an ordinary development user in a private root, the way Vantoria meets a
# desktop user's machine, without touching the host:
#   bash scripts/private-session.sh BROKER [--keep FOLDER]... [--needs PATH]... [--net] \
#     [--root-setup FILE] [--output FOLDER] -- COMMAND [ARG]...
# - a private mount namespace whose root is a tmpfs holding the host's top-level folders, with
#   /Library, /Users (with /Users/Shared), /Volumes, /tmp and /run made afresh and empty;
# - a PID namespace of its own with its own /proc: every process of the run (the daemons, the
#   command and whatever they start) ends with it, however the run ends: at the command's end,
#   on SIGINT, SIGTERM or SIGHUP of this script, or when this script itself is killed;
# - the user "vantoria-dev" (home /Users/vantoria-dev, closed to others), which exists only in
#   private copies of /etc/passwd and /etc/group bind-mounted over the host's, with a uid that no
#   account names, no process of the machine runs as and no other run uses while this one runs
#   (taken under a lock in the host's /run);
# - a system bus and polkitd started for the run, with one rule (bind-mounted over
#   /etc/polkit-1/rules.d) that lets that user start BROKER through pkexec without a password,
#   so the application's privileged steps run through the real pkexec as in production.
# FOLDERs below /tmp or /run (a checkout, say) stay visible inside at their paths, their parents
# made afresh with mode 0755, and one closed to others (made by mktemp -d, say) shown open: its
# entries bound into a tmpfs of mode 0755; everything else of the host is visible as it is. Each PATH must be
# readable by the user inside (a program of the build tree, say): where it is not, the run is
# skipped (status 77) with the reason. --net adds a private network namespace whose loopback is up, so servers of
# the run can take fixed ports without meeting anyone else's. FILE is sourced as root inside,
# after the daemons have started and before the command: it may start servers of its own and add
# their pids to the array "daemons". The OUTPUT folder (run.sh's screenshot folder) is opened to
# the user and root alone while the session runs (root's, group the user's, 0770), and is root's
# alone again at its end. Nothing of the run is left on the host: the new root is
# built inside the namespace (over its private /tmp), so no folder of the host is made for it.
# Needs root: elsewhere, and where the namespaces cannot be made, it says why and ends with
# status 77 (a skip for ctest).
# The steps, in the order they run, are functions of scripts/lib/session.sh.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/session.sh
source "$(dirname "$0")/lib/session.sh"
private_session "$@"
