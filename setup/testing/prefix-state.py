#!/usr/bin/env python3
"""The state of a Wine prefix as text, for before/after comparisons.

  prefix-state.py snapshot PREFIX OUT   registry (system.reg, user.reg) and file list into OUT
  prefix-state.py diff BEFORE AFTER IGNORE   lines only in one of them, less those matching IGNORE
  prefix-state.py value PREFIX KEY [NAME]    prints a value (default value without NAME); exit 1 when missing

The wineserver must have written the registry out (wineserver -k, -w) first.
Key headers lose their time stamps; values are one line each."""
import os
import re
import sys


def read_reg(path, root):
    """Yields (key, value line or None) of one .reg file, keys with `root` in front."""
    key = None
    pending = ""
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if pending:
                line = pending + line.lstrip()
                pending = ""
            if line.endswith("\\") and not line.startswith("["):
                pending = line[:-1]
                continue
            if line.startswith("["):
                m = re.match(r"\[(.*)\]( \d+)?$", line)
                key = root + "\\" + m.group(1).replace("\\\\", "\\") if m else None
                if key:
                    yield key.lower(), None, None
                continue
            if key is None or not line or line.startswith("#") or line.startswith(";"):
                continue
            m = re.match(r'(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
            if not m:
                continue
            name = "@" if m.group(1) == "@" else m.group(1)[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            yield key.lower(), name, m.group(2)


def registry(prefix):
    for fname, root in (("system.reg", "HKLM"), ("user.reg", "HKCU")):
        path = os.path.join(prefix, fname)
        if os.path.exists(path):
            yield from read_reg(path, root)


def snapshot(prefix, out):
    lines = set()
    for key, name, data in registry(prefix):
        lines.add("reg " + key if name is None else "reg %s : %s = %s" % (key, name.lower(), data))
    drive = os.path.join(prefix, "drive_c")
    for dirpath, dirnames, filenames in os.walk(drive):
        rel = os.path.relpath(dirpath, drive).lower()
        for d in dirnames:
            lines.add("dir " + os.path.join(rel, d.lower()))
        for f in filenames:
            lines.add("file " + os.path.join(rel, f.lower()))
    with open(out, "w") as f:
        f.write("\n".join(sorted(lines)) + "\n")


def diff(before, after, ignore):
    patterns = []
    if ignore and os.path.exists(ignore):
        with open(ignore) as f:
            patterns = [re.compile(l.strip()) for l in f if l.strip() and not l.startswith("#")]
    a = set(open(before).read().splitlines())
    b = set(open(after).read().splitlines())
    shown = 0
    for sign, lines in (("-", a - b), ("+", b - a)):
        for line in sorted(lines):
            if any(p.search(line) for p in patterns):
                continue
            print(sign, line)
            shown += 1
    return 1 if shown else 0


def value(prefix, key, name):
    key = key.lower()
    name = name.lower() if name else "@"
    for k, n, data in registry(prefix):
        if k == key and n is not None and n.lower() == name:
            print(data)
            return 0
    return 1


def main():
    cmd = sys.argv[1]
    if cmd == "snapshot":
        snapshot(sys.argv[2], sys.argv[3])
        return 0
    if cmd == "diff":
        return diff(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    if cmd == "value":
        return value(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    print(__doc__)
    return 2


sys.exit(main())
