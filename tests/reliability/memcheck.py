#!/usr/bin/env python3
"""Runs Pd under valgrind's memcheck on memcheck_session.pd and fails on any
invalid read, write or free, on any use of uninitialised values whose stack
passes through the external, and on any block definitely lost whose
allocation stack names the external.

usage: memcheck.py PD EXTERNAL_DIR WORK_DIR"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdrun  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = "ombra_delay~.pd_linux"
ALWAYS = {"InvalidRead", "InvalidWrite", "InvalidFree", "MismatchedFree",
          "InvalidJump", "Overlap", "FishyValue", "InvalidMemPool"}
IF_OURS = {"UninitValue", "UninitCondition", "SyscallParam",
           "Leak_DefinitelyLost", "Leak_IndirectlyLost"}


def main():
    pd, external_dir, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    xml = os.path.join(work, "memcheck.xml")
    cmd = ["valgrind", "--tool=memcheck", "--leak-check=full",
           "--errors-for-leak-kinds=definite,indirect", "--track-origins=yes",
           "--num-callers=30", "--xml=yes", "--xml-file=" + xml]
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

    counts = {}
    for error in ET.parse(xml).getroot().iter("error"):
        kind = error.findtext("kind")
        objs = [f.findtext("obj") or "" for f in error.iter("frame")]
        ours = any(o.endswith(OURS) for o in objs)
        counts[(kind, ours)] = counts.get((kind, ours), 0) + 1
        if kind in ALWAYS or (kind in IF_OURS and ours):
            what = error.findtext("what") or error.findtext("xwhat/text")
            problems.append("%s%s: %s" % (kind, " (ours)" if ours else "", what))
    summary = ", ".join("%s%s: %d" % (k, " in ours" if o else "", n)
                        for (k, o), n in sorted(counts.items())) or "no errors"
    print("memcheck summary:", summary)
    pdrun.finish(problems, "memcheck session, 21 boxes")


if __name__ == "__main__":
    main()
