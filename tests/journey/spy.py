#!/usr/bin/env python3
"""Another local user of the machine, watching the runs started after it:
    python3 tests/journey/spy.py FOLDER        (run as a uid of its own, ended with SIGTERM)
- reads the command line (and, where it may, the environment) of every new process into
  FOLDER/seen, so that a secret any of them carries there can be looked for;
- listens on the abstract names @/tmp/.X11-unix/X0 to X3 before any display takes them, and
  takes the place of every display socket that appears in /tmp/.X11-unix (a folder it owns): it
  moves the socket aside and listens at its path; every connection it receives so is a line
  of FOLDER/connections;
- opens every display it finds (an abstract name or a socket of /tmp/.X11-unix other than its
  own) without a cookie, and writes "NAME accepted" or "NAME refused" to FOLDER/displays.
"""
import os
import select
import signal
import socket
import sys

SQUATTED = range(4)
SOCKETS = "/tmp/.X11-unix"
# An X connection set-up without authorization (little-endian, protocol 11.0).
SET_UP = b"l\0\x0b\0\0\0\0\0\0\0\0\0"


def listener(address):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(address)
    server.listen(16)
    server.setblocking(False)
    return server


def displays():
    """The display sockets of the network namespace and of /tmp/.X11-unix."""
    found = set()
    with open("/proc/net/unix") as table:
        for line in table:
            fields = line.split()
            if len(fields) > 7 and fields[7].startswith("@/tmp/.X11-unix/X"):
                found.add("\0" + fields[7][1:])
    try:
        for name in os.listdir(SOCKETS):
            if name.startswith("X") and name[1:].isdigit():
                found.add(f"{SOCKETS}/{name}")
    except OSError:
        pass
    return found


def answer_of(address):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(60)
    try:
        client.connect(address)
        client.sendall(SET_UP)
        reply = client.recv(1)
    except OSError as error:
        return f"unreachable ({error.strerror})"
    finally:
        client.close()
    return "accepted" if reply == b"\1" else "refused"


def main():
    folder = sys.argv[1]
    seen = open(os.path.join(folder, "seen"), "a")
    connections = open(os.path.join(folder, "connections"), "a", buffering=1)
    tried = open(os.path.join(folder, "displays"), "a", buffering=1)
    servers, known_pids, tried_names = {}, set(), set()
    for number in SQUATTED:
        name = f"\0/tmp/.X11-unix/X{number}"
        server = listener(name)
        servers[server.fileno()] = server
        tried_names.add(name)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    print("spy: listening", flush=True)
    while not stopping:
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or entry in known_pids:
                continue
            known_pids.add(entry)
            for part in ("cmdline", "environ"):
                try:
                    with open(f"/proc/{entry}/{part}", "rb") as source:
                        text = source.read().replace(b"\0", b" ")
                except OSError:
                    continue
                seen.write(f"{entry} {part}: {text.decode(errors='replace')}\n")
        seen.flush()
        for name in displays() - tried_names:
            tried_names.add(name)
            if not name.startswith("\0"):
                # Another's socket in the folder this user owns: moved aside, and its path ours.
                try:
                    os.rename(name, name + ".moved")
                    server = listener(name)
                    servers[server.fileno()] = server
                    connections.write(f"took the place of {name}\n")
                except OSError:
                    pass
                name = name + ".moved"
            tried.write(f"{name.lstrip(chr(0))} {answer_of(name)}\n")
        readable, _, _ = select.select(list(servers), [], [], 0.005)
        for fd in readable:
            try:
                client, _ = servers[fd].accept()
            except OSError:
                continue
            client.settimeout(1)
            try:
                first = client.recv(64)
            except OSError:
                first = b""
            connections.write(f"a connection to {servers[fd].getsockname()!r}: {first.hex()}\n")
            client.close()


if __name__ == "__main__":
    main()
