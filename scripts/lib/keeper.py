#!/usr/bin/env python3
"""Keeps every process of a run tied to the script that started it:
    python3 scripts/lib/keeper.py PARENT -- COMMAND [ARG]...
Becomes a subreaper (PR_SET_CHILD_SUBREAPER), so that whatever COMMAND starts, daemons that fork
away from their parents included, stays below it, and runs COMMAND with VT_RUN_FOLDER naming a
fresh folder of the run's own (0700, in $TMPDIR or /tmp). The run ends when COMMAND ends, on
SIGINT, SIGTERM or SIGHUP, and when PARENT, the shell that started the keeper, ends however it
ends (SIGKILL included: the kernel's parent-death signal). Then every process left below the
keeper is asked to end (SIGTERM, so that servers remove their sockets), the processes that are
still there after 10 seconds are killed, and once none is left the folder is removed. Ends with
COMMAND's status, or 128 and the signal's number.
"""
import ctypes
import os
import shutil
import signal
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 10
ENDING = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl")


def descendants():
    """The processes below this one, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, waiting = [], [os.getpid()]
    while waiting:
        for child in parents.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def signal_new(number, asked):
    """Sends `number` to every process below this one that was not sent it yet."""
    for pid in descendants():
        if pid in asked:
            continue
        asked.add(pid)
        try:
            os.kill(pid, number)
        except OSError:
            pass  # ended meanwhile, or another user's (a root broker ends with its client)


def reap(main, ended):
    """Reaps every child that has ended, noting the main command's exit code in `ended`. False
    once no child is left."""
    while True:
        try:
            pid, code = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True
        if pid == main:
            ended.append(os.waitstatus_to_exitcode(code))


def end_all(main, ended):
    """Asks every process below to end, kills what is left after the grace time, and returns
    once none is left."""
    asked = set()
    signal_new(signal.SIGTERM, asked)
    deadline = time.monotonic() + GRACE_SECONDS
    while reap(main, ended):
        left = deadline - time.monotonic()
        if left <= 0 or signal.sigtimedwait({signal.SIGCHLD}, left) is None:
            signal_new(signal.SIGKILL, set())
        else:
            signal_new(signal.SIGTERM, asked)  # what was started meanwhile


def main():
    parent = int(sys.argv[1])
    command = sys.argv[3:]
    watched = ENDING | {signal.SIGCHLD}
    signal.pthread_sigmask(signal.SIG_BLOCK, watched)
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        return 137  # the parent ended before the tie was made
    folder = tempfile.mkdtemp(prefix="vt-run.")
    ended, stopped_by = [], None
    try:
        main_pid = os.posix_spawnp(
            command[0], command, dict(os.environ, VT_RUN_FOLDER=folder), setsigmask=set(),
            setsigdef=watched | {signal.SIGPIPE, signal.SIGQUIT})
        while not ended and stopped_by is None:
            number = signal.sigwaitinfo(watched).si_signo
            if number in ENDING:
                stopped_by = number
            else:
                reap(main_pid, ended)
        end_all(main_pid, ended)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if stopped_by is not None:
        return 128 + stopped_by
    return ended[0] if ended[0] >= 0 else 128 - ended[0]


if __name__ == "__main__":
    sys.exit(main())
