#!/usr/bin/env python3
"""The merge of 50 records with a 1 MB PDF each, e-mailed to Exim on
loopback over STARTTLS by tvrview_mailmerge_bench under Wine: prints the
time per record and the share spent outside the SMTP route.

  merge_bench.py --exim EXIM --work DIR -- WINE-RUN TVRVIEW_MAILMERGE_BENCH [RECORDS]

Run from the win32 build tree after its tests made the Wine prefix
(WINEPREFIX=build/win32/wineprefix).
"""
import importlib.util
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "run_smtp_tests", os.path.join(here, "..", "..", "mail", "testing", "run_smtp_tests.py"))
harness = importlib.util.module_from_spec(spec)
spec.loader.exec_module(harness)


def main(argv):
    sep = argv.index("--")
    opts = dict(zip(argv[:sep:2], argv[1:sep:2]))
    wine_run, program = argv[sep + 1], argv[sep + 2]
    records = argv[sep + 3] if len(argv) > sep + 3 else "50"
    work = os.path.abspath(opts["--work"])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    exim = harness.Exim(opts["--exim"])
    try:
        out = subprocess.run([wine_run, program, str(exim.port), "Z:" + work.replace("/", "\\"), records],
                             capture_output=True, text=True, timeout=900)
        print(out.stdout, end="")
        if out.returncode != 0:
            print(out.stderr, file=sys.stderr)
            return 1
    finally:
        exim.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
