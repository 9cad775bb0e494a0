#!/usr/bin/env python3
"""Runs the SMTP client's Windows test program against real peers.

  run_smtp_tests.py --exim EXIM --work DIR --check check_message.py [--timeout S] -- PROGRAM...

Starts Exim on a free loopback port (as Debian's exim user when run as
root: Exim gives up its privileges for a private configuration), with AUTH
PLAIN and LOGIN, STARTTLS (a certificate Exim makes itself) and delivery
into one maildir, and a scripted fake server
for the misbehaving cases; runs PROGRAM (the test program under Wine, for
at most S seconds, 100 unless given) with QM_SMTP_PORT, QM_FAKE_PORT and
QM_MAIL_WORK set; then judges every copy the program expects
(DIR/expect/*.json) with Python's email package. Every wait is bounded.

The fake server plays DIR/fake/next.script on each connection, one step a
line: "NAME n" names the transcript (DIR/fake/n.transcript, written when the
connection ends); "S text" sends text and CR LF; "C" reads one line into the
transcript; "DATA" reads up to the line "." and records how many lines came;
"CLOSE" closes the connection; "SILENT" answers nothing until the client
goes. After the last step it records what the client still sends.
"""
import glob
import importlib.util
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

EXIM_CONF = """\
exim_user = {user}
exim_group = {group}
spool_directory = {work}/exim/spool
log_file_path = {work}/exim/log/%slog
pid_file_path = {work}/exim/exim.pid
primary_hostname = qm-test.localdomain
qualify_domain = example.test
local_interfaces = 127.0.0.1
daemon_smtp_ports = {port}
domainlist local_domains = example.test
host_lookup =
rfc1413_hosts =
message_size_limit = 200M
auth_advertise_hosts = *
acl_smtp_rcpt = acl_rcpt
begin acl
acl_rcpt:
  deny local_parts = refused
       message = No such user here
  accept domains = +local_domains
  deny message = relay not permitted
begin routers
local:
  driver = accept
  domains = +local_domains
  transport = maildir
begin transports
maildir:
  driver = appendfile
  directory = {work}/maildir
  maildir_format
  create_directory
  envelope_to_add
begin authenticators
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = ${{if and {{{{eq{{$auth2}}{{sender}}}}{{eq{{$auth3}}{{ pa ss }}}}}}}}
  server_set_id = $auth2
login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = ${{if and {{{{eq{{$auth1}}{{sender}}}}{{eq{{$auth2}}{{ pa ss }}}}}}}}
  server_set_id = $auth1
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(2)
                if s.recv(100).startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    return True
        except OSError:
            time.sleep(0.1)
    return False


class Exim:
    """Exim in a folder of its own under the system's temporary folder (the
    exim user may not reach into the build tree), removed by stop()."""

    def __init__(self, exim):
        self.work = work = tempfile.mkdtemp(prefix="qm-exim-")
        self.maildir = os.path.join(work, "maildir")
        self.port = free_port()
        root = os.geteuid() == 0
        user = "Debian-exim" if root else pwd.getpwuid(os.geteuid()).pw_name
        try:
            pw = pwd.getpwnam(user)
        except KeyError:
            sys.exit(f"run_smtp_tests: no user {user} (install exim4-daemon-light)")
        for d in ("exim/spool", "exim/log", "maildir"):
            os.makedirs(os.path.join(work, d), exist_ok=True)
        conf = os.path.join(work, "exim", "exim.conf")
        with open(conf, "w") as f:
            f.write(EXIM_CONF.format(user=user, group=pw.pw_gid, work=work, port=self.port))
        if root:
            for d, _, files in os.walk(work):
                os.chown(d, pw.pw_uid, pw.pw_gid)
                for n in files:
                    os.chown(os.path.join(d, n), pw.pw_uid, pw.pw_gid)
            os.chmod(work, 0o755)
        cmd = [exim, "-C", conf, "-bd", "-q30m"]
        if root:
            cmd = ["runuser", "-u", user, "--"] + cmd
        subprocess.run(cmd, check=True, timeout=30)
        if not wait_listening(self.port, 15):
            self.stop()
            sys.exit("run_smtp_tests: Exim did not start:\n" + self.log())

    def log(self):
        out = ""
        for p in glob.glob(os.path.join(self.work, "exim", "log", "*")):
            with open(p, errors="replace") as f:
                out += f.read()
        return out

    def stop(self):
        pidfile = os.path.join(self.work, "exim", "exim.pid")
        try:
            with open(pidfile) as f:
                pid = int(f.read().split()[0])
            os.kill(pid, 15)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                os.kill(pid, 0)
                time.sleep(0.05)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.work, ignore_errors=True)


class FakeServer:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self.play(conn)
            except Exception as e:  # a broken script must not end the server
                print(f"fake server: {e!r}", flush=True)
            finally:
                conn.close()

    def play(self, conn):
        with open(os.path.join(self.folder, "next.script"), encoding="utf-8") as f:
            steps = [line.rstrip("\r\n") for line in f if line.strip()]
        name, transcript, buf = "unnamed", [], [b""]

        def read_line(seconds):
            conn.settimeout(seconds)
            deadline = time.monotonic() + seconds
            while b"\n" not in buf[0]:
                if time.monotonic() > deadline:
                    return None
                try:
                    chunk = conn.recv(65536)
                except (socket.timeout, OSError):
                    return None
                if not chunk:
                    return None
                buf[0] += chunk
            line, buf[0] = buf[0].split(b"\n", 1)
            return line.rstrip(b"\r").decode("latin-1")

        closed = False
        for step in steps:
            op, _, arg = step.partition(" ")
            if op == "NAME":
                name = arg
            elif op == "S":
                conn.sendall(arg.encode("latin-1") + b"\r\n")
            elif op == "C":
                line = read_line(10)
                if line is None:
                    transcript.append("<end>")
                    closed = True
                    break
                transcript.append(line)
            elif op == "DATA":
                n = 0
                while True:
                    line = read_line(10)
                    if line is None or line == ".":
                        break
                    n += 1
                transcript.append(f"<{n} data lines>")
            elif op == "CLOSE":
                closed = True
                break
            elif op == "SILENT":
                while read_line(15) is not None:
                    pass
                transcript.append("<silent until the client went>")
                closed = True
                break
        if not closed:
            while True:
                line = read_line(3)
                if line is None:
                    break
                transcript.append(line)
        path = os.path.join(self.folder, name + ".transcript")
        with open(path + ".tmp", "w", encoding="latin-1") as f:
            f.write("".join(t + "\n" for t in transcript))
        os.replace(path + ".tmp", path)

    def stop(self):
        self.stopping.set()
        self.sock.close()
        self.thread.join(5)


def main(argv):
    sep = argv.index("--")
    opts = dict(zip(argv[:sep:2], argv[1:sep:2]))
    program = argv[sep + 1:]
    seconds = int(opts.get("--timeout", "100"))
    work = os.path.abspath(opts["--work"])
    shutil.rmtree(work, ignore_errors=True)
    for d in ("expect", "files"):
        os.makedirs(os.path.join(work, d))
    spec = importlib.util.spec_from_file_location("check_message", opts["--check"])
    checker = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(checker)

    exim = Exim(opts["--exim"])
    fake = FakeServer(os.path.join(work, "fake"))
    env = dict(os.environ, QM_SMTP_PORT=str(exim.port), QM_FAKE_PORT=str(fake.port), QM_MAIL_WORK=work)
    status = 0
    try:
        try:
            status = subprocess.run(program, env=env, timeout=seconds).returncode
        except subprocess.TimeoutExpired:
            print(f"run_smtp_tests: the test program did not end within {seconds} s")
            status = 1
        expectations = sorted(glob.glob(os.path.join(work, "expect", "*.json")))
        if status == 0:
            if checker.main(["--maildir", exim.maildir] + expectations) != 0:
                status = 1
            # Exim notes the cipher (X=...) of every message taken over TLS.
            taken = [line for line in exim.log().splitlines() if " <= " in line]
            plain = [line for line in taken if " X=TLS" not in line]
            if not taken or plain:
                print("run_smtp_tests: messages taken without TLS:\n" + "\n".join(plain or ["(none taken)"]))
                status = 1
            if status == 0:
                print(f"run_smtp_tests: {len(expectations)} expectations judged by Python's email package, "
                      f"{len(taken)} messages taken over TLS")
    finally:
        fake.stop()
        log = exim.log()
        exim.stop()
    if status != 0:
        print("--- Exim's log ---\n" + log)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
