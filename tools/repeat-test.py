#!/usr/bin/env python3
"""Runs one ctest test of a built kind many times, to catch a test that fails
by chance.

    tools/repeat-test.py KIND TEST [--runs N] [--busy] [--fresh] [--filter GTEST_FILTER]

The test runs as ctest would run it (its command, environment and working
folder, read from ctest), but in a Wine prefix and on an Xvfb display of the
loop's own, so several loops can run side by side, also beside a full test
run. The fixtures the test needs (the prefix, then every other setup test it
requires) are run first; --fresh makes a new prefix before every run. --busy
keeps every core busy while the loop runs (bounded: the loop ends them).
Each run's output is kept in build/KIND/repeat/TEST/run-N.log; the loop ends
with "repeat: N passed, N failed" and names the logs of the failed runs.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ctest_tests(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    tests = {}
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        tests[t["name"]] = (t.get("command"), props)
    return tests


def env_of(props, prefix, display):
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        name, _, value = item.partition("=")
        env[name] = value
    if prefix:
        env["WINEPREFIX"] = prefix
    if display:
        env["DISPLAY"] = display
    return env


def run(command, props, prefix, display, log_path, timeout):
    env = env_of(props, prefix, display)
    cwd = props.get("WORKING_DIRECTORY")
    with open(log_path, "w") as log:
        try:
            rc = subprocess.run(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            log.write("\nrepeat: timed out after %d s\n" % timeout)
            rc = -1
    return rc


def setup_tests(tests, name):
    """The setup tests of every fixture the test requires, the prefix's first."""
    needed = tests[name][1].get("FIXTURES_REQUIRED", [])
    order = []
    for fixture in ["wine"] + [f for f in needed if f != "wine"]:
        if fixture not in needed:
            continue
        for other, (_, props) in tests.items():
            if fixture in props.get("FIXTURES_SETUP", []) and other not in order:
                order.append(other)
    return order


class Display:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kind")
    ap.add_argument("test")
    ap.add_argument("--runs", type=int, default=100)
    ap.add_argument("--busy", action="store_true")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--filter", help="a GoogleTest filter handed to the test program")
    args = ap.parse_args()

    build = os.path.join(ROOT, "build", args.kind)
    tests = ctest_tests(build)
    if args.test not in tests:
        sys.exit("repeat: no test %s in %s" % (args.test, build))
    command, props = tests[args.test]
    if args.filter:
        command = command + ["--gtest_filter=" + args.filter]
    timeout = int(float(props.get("TIMEOUT", 1500)))
    logs = os.path.join(build, "repeat", args.test)
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)

    wine = "WINEPREFIX" in "".join(props.get("ENVIRONMENT", []))
    scratch = tempfile.mkdtemp(prefix="qm-repeat-")
    prefix = os.path.join(scratch, "wineprefix") if wine else None
    display = Display() if wine else None
    busy = []
    if args.busy:
        busy = [subprocess.Popen(["timeout", str(args.runs * timeout), "sh", "-c", "while :; do :; done"])
                for _ in range(multiprocessing.cpu_count())]

    def prepare(n):
        for setup in setup_tests(tests, args.test):
            cmd, sprops = tests[setup]
            rc = run(cmd, sprops, prefix, display and display.name, os.path.join(logs, "setup-%d-%s.log" % (n, setup)),
                     int(float(sprops.get("TIMEOUT", 300))))
            if rc != 0:
                sys.exit("repeat: fixture %s failed (%s)" % (setup, os.path.join(logs, "setup-%d-%s.log" % (n, setup))))

    passed, failed = 0, []
    try:
        prepare(0)
        for n in range(1, args.runs + 1):
            if args.fresh and n > 1:
                prepare(n)
            log = os.path.join(logs, "run-%d.log" % n)
            start = time.time()
            rc = run(command, props, prefix, display and display.name, log, timeout)
            took = time.time() - start
            if rc == 0:
                passed += 1
            else:
                failed.append(log)
            print("repeat: run %d %s in %.0f s" % (n, "passed" if rc == 0 else "FAILED (%d)" % rc, took), flush=True)
    finally:
        for p in busy:
            p.kill()
        if prefix:
            stop = dict(os.environ, WINEPREFIX=prefix)
            subprocess.run([os.path.join(ROOT, "tools", "wine-prefix.sh"), "stop"], env=stop,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if display:
            display.close()
        shutil.rmtree(scratch, ignore_errors=True)
    for log in failed:
        print("repeat: failed run's output: " + log)
    print("repeat: %d passed, %d failed" % (passed, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
