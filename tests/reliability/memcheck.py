#!/usr/bin/env python3
"""Runs Pd under valgrind's memcheck on memcheck_session.pd and fails on any
invalid read, write or free, on any use of uninitialised values whose stack
passes through the external, and on any block definitely lost whose
allocation stack names the external.

usage: memcheck.py PD EXTERNAL_DIR WORK_DIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdrun  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = ["ombra_delay~.pd_linux"]


def main():
    pd, external_dir, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    xml = os.path.join(work, "memcheck.xml")
    cmd = pdrun.memcheck_command(xml)
    cmd += pdrun.pd_command(pd, external_dir,
                            os.path.join(HERE, "memcheck_session.pd"))
    code, console, _ = pdrun.run(cmd, cwd=work)
    problems = pdrun.check_console(console)
    if code != 0:
        problems.append("Pd exited with %d" % code)
    # The session's last step answers from a box made after the first clear.
    if "reply: vslider /again/ombra-delay/fb 0 0 0 1 0.001" not in console:
        problems.append("the session did not run to its end")
    if console.count("bad control argument: fb") != 2 * 20:
        problems.append("expected 40 bad-argument errors (20 boxes, 2 each)")
    # The empty selector sets every control (0.375), then reads every one.
    if console.count("ombra-delay/fb 0.375") != 2 * 20:
        problems.append("expected 40 replies after the empty selector (20 boxes, 2 each)")

    found, summary = pdrun.memcheck_problems(xml, OURS)
    problems += found
    print("memcheck summary:", summary)
    pdrun.finish(problems, "memcheck session, 21 boxes")


if __name__ == "__main__":
    main()
