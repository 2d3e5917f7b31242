#!/usr/bin/env python3
"""Long sessions in real Pd: N DSP restarts with four boxes in place, then N
cycles that create a box by dynamic patching, connect it (which restarts the
chain) and delete it again. The peak resident memory of a run with LONG
cycles must stay within LIMIT KiB of a run with SHORT cycles; the runs are
interleaved, REPEAT of each, and their medians compared.

usage: long_session.py PD EXTERNAL_DIR SHORT LONG [REPEAT [LIMIT_KIB]]"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdrun  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def session(pd, external_dir, cycles):
    cmd = pdrun.pd_command(pd, external_dir,
                           os.path.join(HERE, "long_session.pd"),
                           sends=["cycles %d" % cycles])
    start = time.monotonic()
    code, console, peak = pdrun.run(cmd)
    problems = pdrun.check_console(console)
    if code != 0:
        problems.append("Pd exited with %d after %d cycles" % (code, cycles))
    for what in ("restarts", "cycles"):
        if "%s: %d" % (what, cycles) not in console:
            problems.append("the %s did not run to %d" % (what, cycles))
    return peak, time.monotonic() - start, problems


def main():
    pd, external_dir = sys.argv[1:3]
    short, long_ = int(sys.argv[3]), int(sys.argv[4])
    repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    limit = int(sys.argv[6]) if len(sys.argv) > 6 else 1024
    peaks = {short: [], long_: []}
    problems = []
    for _ in range(repeat):
        for cycles in (short, long_):
            peak, seconds, p = session(pd, external_dir, cycles)
            peaks[cycles].append(peak)
            problems += p
            print("%6d restarts + %6d create/delete cycles: peak RSS %6d KiB"
                  " (%.2f s)" % (cycles, cycles, peak, seconds))
    a, b = statistics.median(peaks[short]), statistics.median(peaks[long_])
    print("median peak RSS: %d KiB at %d, %d KiB at %d: growth %+d KiB"
          " (limit %d KiB)" % (a, short, b, long_, b - a, limit))
    if b - a > limit:
        problems.append("peak RSS grew by %d KiB" % (b - a))
    pdrun.finish(problems, "long sessions")


if __name__ == "__main__":
    main()
