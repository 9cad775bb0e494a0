#!/usr/bin/env python3
"""Python's email package building the benchmark's message: the same texts
and a PDF of SIZE random bytes, serialised to bytes. Prints the seconds one
build takes (the best of RUNS)."""
import email.message
import email.policy
import random
import sys
import time

size, runs = int(sys.argv[1]), int(sys.argv[2])
pdf = random.Random(7).randbytes(size)
best = None
for _ in range(runs):
    t = time.perf_counter()
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["Date"] = "Sat, 19 Dec 2026 16:46:02 +0100"
    m["From"] = "sender@example.test"
    m["To"] = "anna@example.test,bernd@example.test"
    m["Subject"] = "Rechnung f\u00fcr M\u00e4rz \u2013 1.234,56 \u20ac"
    m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln\r\n" * 20, cte="quoted-printable")
    m.add_attachment(pdf, maintype="application", subtype="pdf", filename="report.pdf")
    data = m.as_bytes()
    took = time.perf_counter() - t
    best = took if best is None else min(best, took)
print(f"{best:.6f}")
