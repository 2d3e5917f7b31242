#!/usr/bin/env python3
"""Fails if a binary takes a data symbol from Pd: a Pd built for several
instances (libpd) has no s_signal, s_bang... to give, and a binary that
imports one does not load there.

    check_pd_data.py NM OBJDUMP PD_HEADERS BINARY...

Pd's data symbols are the variables its headers declare extern (every branch
of their conditionals: s_signal is a macro only where PDINSTANCE is set).
A BINARY is an ELF module (its dynamic imports), an ELF or COFF archive (the
undefined symbols of its members) or a PE DLL (its import table).
"""
import pathlib
import re
import subprocess
import sys


def without_comments_and_directives(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # A directive runs to the end of its line, and on past each backslash.
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", " ", text, flags=re.M)


def declared_names(declaration):
    """The variables an extern declaration declares; none for a function."""
    paren = declaration.find("(")
    if paren >= 0:
        pointer = re.match(r"\(\s*\*\s*(\w+)\s*\)", declaration[paren:])
        return [pointer.group(1)] if pointer else []
    names = []
    for piece in declaration.split(","):
        piece = re.sub(r"\[[^\]]*\]", "", piece)
        words = re.findall(r"\w+", piece)
        if words:
            names.append(words[-1])
    return names


def pd_data_symbols(headers):
    names = set()
    for header in sorted(pathlib.Path(headers).glob("*.h")):
        text = without_comments_and_directives(header.read_text(errors="replace"))
        for match in re.finditer(r"\b(?:EXTERN|extern)\b([^;{}]*);", text):
            declaration = match.group(1)
            if declaration.lstrip().startswith('"'):
                continue
            names.update(declared_names(declaration))
    return names


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def undefined_symbols(nm, path, dynamic):
    options = ["--undefined-only"] + (["-D"] if dynamic else [])
    names = set()
    for line in run(nm, *options, path).splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-2] == "U":
            names.add(fields[-1].split("@")[0])
    return names


def pe_imports(objdump, path):
    names, inside = set(), False
    for line in run(objdump, "-p", path).splitlines():
        if line.startswith("\tDLL Name: "):
            inside = True
        elif inside and not line.strip():
            inside = False
        elif inside and not line.strip().startswith("vma:"):
            names.add(line.split()[-1])
    return names


def imports(nm, objdump, path):
    with open(path, "rb") as f:
        head = f.read(18)
    if head.startswith(b"\x7fELF"):
        shared = int.from_bytes(head[16:18], "little" if head[5] == 1 else "big") == 3
        return undefined_symbols(nm, path, dynamic=shared)
    if head.startswith(b"!<arch>"):
        return undefined_symbols(nm, path, dynamic=False)
    if head.startswith(b"MZ"):
        return pe_imports(objdump, path)
    sys.exit(f"{path}: neither ELF, PE nor an archive")


def as_plain_name(name):
    """A reference as the C name it stands for: a DLL's imports go through
    __imp_, and 32-bit Windows puts an underscore before every C name."""
    name = name[len("__imp_"):] if name.startswith("__imp_") else name
    return name[1:] if name.startswith("_") else name


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    nm, objdump, headers, binaries = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    data = pd_data_symbols(headers)
    # The headers are read right only if the ones every external could take are there.
    missing = {"s_signal", "s_bang", "s_float", "pd_objectmaker"} - data
    if missing:
        sys.exit(f"FAIL: no declaration of {sorted(missing)} found in {headers}")
    status = 0
    for binary in binaries:
        taken = imports(nm, objdump, binary)
        plain = {as_plain_name(n) for n in taken} | taken
        if "gensym" not in plain:
            print(f"FAIL: {binary}: its imports were not read (no gensym among {len(taken)})")
            status = 1
            continue
        found = sorted(plain & data)
        if found:
            print(f"FAIL: {binary} takes Pd's data symbols {found}")
            status = 1
        else:
            print(f"ok: {binary}: {len(taken)} imports, none of Pd's {len(data)} data symbols")
    return status


if __name__ == "__main__":
    sys.exit(main())
