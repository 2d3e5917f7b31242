#!/usr/bin/env python3
"""A Pd for run_case.sh that runs under valgrind's memcheck: one of Debian's
Pds as debian-pd.sh unpacks it, started by the system's own loader and C
library (valgrind refuses an unpacked loader), with the other libraries it
unpacked. Pd's console passes through; memcheck's findings, judged as in
tests/reliability/memcheck.py with the external and the cases' fixtures as
ours, are printed after it and fail the run. So only a Pd built for the
system's C library (bookworm's, or a backport to it) can be run so.

usage: memcheck_pd.py ROOT PD_ARGS..."""
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "reliability"))
import pdrun  # noqa: E402

OURS = ["ombra_delay~.pd_linux", "zerochan~.pd_linux"]


def main():
    root, args = sys.argv[1], sys.argv[2:]
    libraries = glob.glob(os.path.join(root, "usr", "lib", "*-linux-gnu*"))
    env = dict(os.environ, LD_LIBRARY_PATH=":".join(libraries))
    program = os.path.join(root, "usr", "lib", "puredata", "bin", "pd")
    extra = os.path.join(root, "usr", "lib", "puredata", "extra")
    xml = os.path.abspath("memcheck.xml")
    code = subprocess.call(pdrun.memcheck_command(xml) + [program, "-path", extra] + args,
                           env=env)
    problems, summary = pdrun.memcheck_problems(xml, OURS)
    if code != 0 or problems:
        sys.stdout.flush()
        print("memcheck: %s" % summary)
        for p in problems:
            print("memcheck: FAIL", p)
        sys.exit(code or 1)


if __name__ == "__main__":
    main()
