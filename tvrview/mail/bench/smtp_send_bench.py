#!/usr/bin/env python3
"""Sending one message with a 20 MB PDF to Exim on loopback, over STARTTLS:
the client (mail_send_bench under Wine: read, build and send) beside
Python's smtplib sending an email-package message with the same texts and
PDF to the same server (build and send). Best of RUNS each.

  smtp_send_bench.py --exim EXIM --work DIR -- WINE-RUN MAIL_SEND_BENCH [RUNS]

Run from the win32 build tree after its tests made the Wine prefix
(WINEPREFIX=build/win32/wineprefix).
"""
import email.message
import email.policy
import importlib.util
import os
import random
import shutil
import smtplib
import ssl
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("run_smtp_tests", os.path.join(here, "..", "testing", "run_smtp_tests.py"))
harness = importlib.util.module_from_spec(spec)
spec.loader.exec_module(harness)

SIZE = 20 * 1024 * 1024


def main(argv):
    sep = argv.index("--")
    opts = dict(zip(argv[:sep:2], argv[1:sep:2]))
    wine_run, program = argv[sep + 1], argv[sep + 2]
    runs = int(argv[sep + 3]) if len(argv) > sep + 3 else 3
    work = os.path.abspath(opts["--work"])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    pdf = random.Random(7).randbytes(SIZE)
    pdf_path = os.path.join(work, "report.pdf")
    with open(pdf_path, "wb") as f:
        f.write(pdf)
    exim = harness.Exim(opts["--exim"])
    try:
        out = subprocess.run([wine_run, program, str(exim.port), "Z:" + pdf_path.replace("/", "\\"), str(runs)],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            sys.exit(f"mail_send_bench failed: {out.stderr}")
        ours = float(out.stdout.split()[-1])
        best = None
        for _ in range(runs):
            t = time.perf_counter()
            m = email.message.EmailMessage(policy=email.policy.SMTP)
            m["From"] = "sender@example.test"
            m["To"] = "bench@example.test"
            m["Subject"] = "Rechnung f\u00fcr M\u00e4rz \u2013 1.234,56 \u20ac"
            m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln\r\n" * 20, cte="quoted-printable")
            with open(pdf_path, "rb") as f:
                m.add_attachment(f.read(), maintype="application", subtype="pdf", filename="report.pdf")
            with smtplib.SMTP("127.0.0.1", exim.port, timeout=120) as s:
                # As the client does: STARTTLS when offered, the certificate unchecked.
                s.starttls(context=ssl._create_unverified_context())
                s.login("sender", " pa ss ")
                s.send_message(m)
            took = time.perf_counter() - t
            best = took if best is None else min(best, took)
    finally:
        exim.stop()
    print(f"send 20 MB PDF to Exim on loopback, best of {runs}:")
    print(f"  mail_send_bench (Wine, Winsock, schannel): {ours * 1000:8.1f} ms")
    print(f"  Python smtplib + email package (ssl):      {best * 1000:8.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
