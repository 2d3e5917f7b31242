#!/usr/bin/env python3
"""Bad audio in real Pd (bad_audio.pd): 30 boxes get NaN, the infinities, a
subnormal, huge values and delays far outside the ring on each of their three
signal inlets, with fades and huge fb values, and Pd must neither crash nor
complain. Then, exactly, sample for sample:
  - a box whose delay inlet carries NaN or an infinity (a delay that does not
    fit 32 bits, so the one conversion gives -2^31, a multiple of the ring)
    with mix 1 and fb 0 passes its input through unchanged;
  - boxes created afterwards, while the damaged boxes still run, start clean:
    constant 1 in, mix 1, delay 100 gives 100 zeros and then ones.
Pd's [tabwrite~] stores non-finite values as 0, so no check relies on it
seeing NaN; every expected signal is finite.

usage: bad_audio.py PD EXTERNAL_DIR WORK_DIR"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import floatwav  # noqa: E402
import pdrun  # noqa: E402

N = 1024


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def main():
    pd, external_dir, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # soundfiler writes beside the patch, so the patch runs from the work folder
    patch = shutil.copy(os.path.join(HERE, "bad_audio.pd"), work)
    code, console, _ = pdrun.run(pdrun.pd_command(pd, external_dir, patch), cwd=work)
    problems = pdrun.check_console(console)
    if code != 0:
        problems.append("Pd exited with %d" % code)
    for word in ("connection failed", "error"):
        if word in console:
            problems.append("console shows %r" % word)
    try:
        ref = floatwav.bit_patterns(os.path.join(work, "ref.wav"))
        if len(ref) != N or len(set(ref)) < N // 4:
            problems.append("the reference recording is not an oscillator")
        for name in ("dnan", "dinf", "dninf"):
            if floatwav.bit_patterns(os.path.join(work, name + ".wav")) != ref:
                problems.append(name + ": the input did not pass through exactly")
        clean = [bits(0.0)] * 100 + [bits(1.0)] * (N - 100)
        for name in ("fresh", "fresh48"):
            got = floatwav.bit_patterns(os.path.join(work, name + ".wav"))
            if got != clean:
                first = next(i for i, (a, b) in enumerate(zip(got, clean)) if a != b)
                problems.append("%s: differs from a clean box from sample %d"
                                % (name, first))
    except (OSError, ValueError) as e:
        problems.append(str(e))
    pdrun.finish(problems, "bad audio on 30 boxes, 3 delay-only faults, 2 new boxes")


if __name__ == "__main__":
    main()
