"""Running Debian's Pd headless on a patch, for the reliability checks."""
import subprocess
import sys
import tempfile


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
