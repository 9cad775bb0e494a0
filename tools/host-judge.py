#!/usr/bin/env python3
"""Runs the Linux tools that judge the output of Wine-run tests (qpdf,
poppler, Ghostscript, ImageMagick, curl) on the host side, where their exit
codes are right: a Wine program gets wrong ones from Linux programs.

  host-judge.py start STATE WINEPREFIX   listen on a free loopback port in the
                                         background; "port token pid" in STATE
  host-judge.py stop STATE               end the judge that STATE names

A request is one connection: the token, a newline, then the shell command
line until the client shuts its side. Wine paths in the command ("Z:\\tmp\\a",
"C:/users/...") become host paths; the answer is the exit status on one line,
then standard output and error together. A connection without the right
token is closed unanswered.
"""
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import threading

MAX_COMMAND = 1 << 20


def drive_root(prefix, letter):
    if letter.lower() == "z":
        return "/"
    link = os.path.join(prefix, "dosdevices", letter.lower() + ":")
    return os.path.realpath(link) if os.path.exists(link) else None


def host_path(prefix, letter, rest):
    root = drive_root(prefix, letter)
    if root is None:
        return None
    rest = rest.replace("\\", "/").lstrip("/")
    return os.path.join(root, rest) if rest else root


# A drive path inside single or double quotes (spaces allowed), or a bare one
# (after a blank, quote, "=" or "@") up to the next blank or quote; never a
# part of a host path (Wine's own ".../dosdevices/c:/...").
QUOTED = re.compile(r"""(['"])([A-Za-z]):([\\/][^'"]*)\1""")
BARE = re.compile(r"""(?<![^\s'"=@])([A-Za-z]):([\\/][^\s'"]*)""")


def translate(prefix, command):
    """The command with every Wine drive path as the host's path."""

    def quoted(m):
        path = host_path(prefix, m.group(2), m.group(3))
        return m.group(0) if path is None else m.group(1) + path + m.group(1)

    def bare(m):
        path = host_path(prefix, m.group(1), m.group(2))
        return m.group(0) if path is None else path

    return BARE.sub(bare, QUOTED.sub(quoted, command))


def read_request(conn):
    data = b""
    while len(data) <= MAX_COMMAND:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def serve(conn, token, prefix):
    with conn:
        conn.settimeout(60)
        try:
            data = read_request(conn)
        except OSError:
            return
        head, sep, command = data.partition(b"\n")
        if not sep or not secrets.compare_digest(head, token.encode()):
            return
        line = translate(prefix, command.decode("utf-8", "replace"))
        try:
            run = subprocess.run(["/bin/sh", "-c", line], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=600)
            status, output = run.returncode, run.stdout
            if status < 0:
                status = -1  # ended by a signal
        except subprocess.TimeoutExpired as e:
            status, output = -1, (e.output or b"") + b"\nhost-judge: the command ran out of time\n"
        try:
            conn.sendall(b"%d\n" % status + output)
        except OSError:
            pass


def start(state, prefix):
    token = secrets.token_hex(16)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    # The server goes on in a child of its own session, so that the ctest
    # step that started it can end; the port is already listening.
    child = os.fork()
    if child:
        # The file appears whole or not at all; only its owner can read the token.
        temp = state + ".part"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("%d %s %d\n" % (port, token, child))
        os.replace(temp, state)
        return 0
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, token, prefix), daemon=True).start()


def stop(state):
    try:
        with open(state) as f:
            pid = int(f.read().split()[2])
    except (OSError, ValueError, IndexError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(state)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "start":
        return start(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "stop":
        return stop(sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
