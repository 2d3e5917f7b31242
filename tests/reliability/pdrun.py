"""Running Debian's Pd headless on a patch, for the reliability checks."""
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# Memcheck's findings that fail a run wherever they are, and those that fail
# it only when the error's stack passes through one of the modules under test.
MEMCHECK_ALWAYS = {"InvalidRead", "InvalidWrite", "InvalidFree", "MismatchedFree",
                   "InvalidJump", "Overlap", "FishyValue", "InvalidMemPool"}
MEMCHECK_IF_OURS = {"UninitValue", "UninitCondition", "SyscallParam",
                    "Leak_DefinitelyLost", "Leak_IndirectlyLost"}


def pd_command(pd, external_dir, patch, sends=()):
    cmd = [pd, "-nogui", "-noaudio", "-stderr", "-batch", "-noprefs", "-nrt",
           "-path", external_dir, "-open", patch]
    for message in sends:
        cmd += ["-send", message]
    return cmd


def run(cmd, cwd=None, timeout=600):
    """Runs cmd; returns (exit code, console text, peak resident KiB).

    The peak comes from GNU time: a child forked from this interpreter would
    report the interpreter's own resident size as its peak."""
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name]
                              + cmd, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        text = peak.read().split()
    kib = int(text[-1]) if text and text[-1].isdigit() else -1
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), kib


def check_console(console, banner_count=1):
    """The console lines every session must show, or not show."""
    problems = []
    banner = "[ombra] ombra_delay~: 3 inputs, 1 outputs"
    if console.count(banner) != banner_count:
        problems.append("banner seen %d times" % console.count(banner))
    if "couldn't create" in console:
        problems.append("an object could not be created")
    return problems


def finish(problems, what):
    for p in problems:
        print("FAIL:", p)
    if problems:
        sys.exit(1)
    print("ok:", what)


def memcheck_command(xml):
    """valgrind's memcheck, writing its findings to the file xml."""
    return ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--track-origins=yes",
            "--num-callers=30", "--xml=yes", "--xml-file=" + xml]


def memcheck_problems(xml, ours):
    """The findings of a memcheck run that fail it, and a summary of all of
    them; ours: the file names of the modules under test."""
    problems, counts = [], {}
    for error in ET.parse(xml).getroot().iter("error"):
        kind = error.findtext("kind")
        objs = [f.findtext("obj") or "" for f in error.iter("frame")]
        mine = any(o.endswith(name) for o in objs for name in ours)
        counts[(kind, mine)] = counts.get((kind, mine), 0) + 1
        if kind in MEMCHECK_ALWAYS or (kind in MEMCHECK_IF_OURS and mine):
            what = error.findtext("what") or error.findtext("xwhat/text")
            problems.append("%s%s: %s" % (kind, " (ours)" if mine else "", what))
    summary = ", ".join("%s%s: %d" % (k, " in ours" if o else "", n)
                        for (k, o), n in sorted(counts.items())) or "no errors"
    return problems, summary
