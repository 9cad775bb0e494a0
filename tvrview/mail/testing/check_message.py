#!/usr/bin/env python3
"""Judges built or delivered mail with Python's own MIME parser.

  check_message.py EXPECT.json MESSAGE      one message file
  check_message.py --maildir DIR EXPECT...  the message of each expectation's
                                            "envelope" in the maildir DIR

An expectation (JSON, texts as UTF-8) names: subject, from, to, cc, charset;
body (a plain body) or html and plain (an HTML body and its text); the
attachments (name, type, and the file whose bytes they must be); "absent",
texts the raw message must not hold; in the maildir form "envelope", the
recipient whose copy is judged, and "not_delivered", recipients that must
have no copy, or "message", a built message file judged as it is. "bcc"
lists the recipients a Bcc field must name (without it the message must
have none). Prints what differs and exits 1, or prints "ok".
"""
import email
import email.policy
import json
import os
import sys
import time


def text(s):
    return s.replace("\r\n", "\n").replace("\r", "\n")


# The fields a server puts in front of a delivered copy.
SERVER_FIELDS = (b"return-path:", b"envelope-to:", b"delivery-date:", b"received:")


def as_sent(raw):
    """A delivered copy (line feeds only, the server's fields in front) as
    the client sent it."""
    raw = raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    head, sep, body = raw.partition(b"\r\n\r\n")
    kept, skipping = [], False
    for line in head.split(b"\r\n"):
        if line[:1] in (b" ", b"\t"):
            if not skipping:
                kept.append(line)
            continue
        skipping = line.lower().startswith(SERVER_FIELDS)
        if not skipping:
            kept.append(line)
    return b"\r\n".join(kept) + sep + body


def check(exp, raw, where, delivered=False):
    errors = []
    if delivered:
        raw = as_sent(raw)

    def same(what, got, want):
        if got != want:
            errors.append(f"{where}: {what}: got {got!r}, want {want!r}")

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.defects:
            errors.append(f"{where}: defects in {part.get_content_type()}: {part.defects}")
    for line in raw.split(b"\r\n"):
        if len(line) > 998:
            errors.append(f"{where}: a line of {len(line)} bytes")
            break
    if not delivered and b"\n" in raw.replace(b"\r\n", b""):
        errors.append(f"{where}: a bare line feed")
    same("Subject", str(msg["Subject"]), exp["subject"])
    same("From", str(msg["From"]), exp["from"])
    if msg["Date"] is None or msg["Date"].datetime is None:
        errors.append(f"{where}: no valid Date")
    for field in ("to", "cc"):
        want = exp.get(field, [])
        got = [a.addr_spec for a in msg[field].addresses] if msg[field] is not None else []
        same(field, got, want)
    if "bcc" in exp:
        got = [a.addr_spec for a in msg["Bcc"].addresses] if msg["Bcc"] is not None else []
        same("bcc", got, exp["bcc"])
    elif msg["Bcc"] is not None:
        errors.append(f"{where}: a Bcc field")
    for s in exp.get("absent", []):
        if s.encode("utf-8") in raw:
            errors.append(f"{where}: the message names {s!r}")
    same("top type", msg.get_content_type(), "multipart/mixed")
    parts = list(msg.iter_parts()) if msg.is_multipart() else []
    if not parts:
        errors.append(f"{where}: no parts")
        return errors
    first = parts[0]
    charset = exp.get("charset", "utf-8")
    if "html" in exp:
        same("body type", first.get_content_type(), "multipart/alternative")
        alt = list(first.iter_parts()) if first.is_multipart() else []
        same("alternatives", [p.get_content_type() for p in alt], ["text/plain", "text/html"])
        if len(alt) == 2:
            same("plain text", text(alt[0].get_content()), text(exp["plain"]))
            same("html text", text(alt[1].get_content()), text(exp["html"]))
            same("plain charset", alt[0].get_content_charset(), charset)
    else:
        same("body type", first.get_content_type(), "text/plain")
        same("body charset", first.get_content_charset(), charset)
        same("body", text(first.get_content()), text(exp["body"]))
    attachments = exp.get("attachments", [])
    same("parts", len(parts) - 1, len(attachments))
    for part, want in zip(parts[1:], attachments):
        name = want["name"]
        same(f"{name}: disposition", part.get_content_disposition(), "attachment")
        same(f"{name}: filename", part.get_filename(), name)
        same(f"{name}: name", part.get_param("name"), name)
        same(f"{name}: type", part.get_content_type(), want["type"])
        with open(want["file"], "rb") as f:
            data = f.read()
        got = part.get_payload(decode=True)
        if got != data:
            errors.append(f"{where}: {name}: {len(got or b'')} bytes, not the {len(data)} bytes of {want['file']}")
    return errors


def maildir_messages(folder):
    found = []
    for sub in ("new", "cur"):
        d = os.path.join(folder, sub)
        if os.path.isdir(d):
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name), "rb") as f:
                    found.append(f.read())
    return found


def envelope_of(raw):
    head = email.message_from_bytes(raw, policy=email.policy.compat32)
    return [a.strip().lower() for a in (head.get("Envelope-to") or "").split(",") if a.strip()]


def main(argv):
    errors = []
    if argv[:1] == ["--maildir"]:
        folder, files = argv[1], argv[2:]
        exps = []
        for path in files:
            with open(path, encoding="utf-8") as f:
                exps.append((os.path.basename(path), json.load(f)))
        wanted = {e["envelope"].lower() for _, e in exps if "envelope" in e}
        deadline = time.monotonic() + 15
        while True:  # the server delivers just after it accepts
            messages = maildir_messages(folder)
            have = {a for raw in messages for a in envelope_of(raw)}
            if wanted <= have or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        for name, exp in exps:
            for a in exp.get("not_delivered", []):
                if a.lower() in have:
                    errors.append(f"{name}: {a} got a copy")
            if "message" in exp:
                with open(exp["message"], "rb") as f:
                    errors += check(exp, f.read(), name)
                continue
            if "envelope" not in exp:
                continue
            copies = [raw for raw in messages if exp["envelope"].lower() in envelope_of(raw)]
            if len(copies) != 1:
                errors.append(f"{name}: {len(copies)} copies for {exp['envelope']}")
                continue
            errors += check(exp, copies[0], name, delivered=True)
        if not exps:
            errors.append("no expectation files")
    else:
        with open(argv[0], encoding="utf-8") as f:
            exp = json.load(f)
        with open(argv[1], "rb") as f:
            errors = check(exp, f.read(), os.path.basename(argv[1]))
    print("\n".join(errors) if errors else "ok")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
