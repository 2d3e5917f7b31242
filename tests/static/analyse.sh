#!/usr/bin/env bash
# Static analysis over the project's own code, as a test: fails on any finding.
#   analyse.sh clang-tidy|cppcheck BUILD_DIR SOURCE_DIR
# Both tools read the build's compile database, narrowed to the files in
# scope below; clang-tidy takes its checks from the .clang-tidy at the top of
# the source tree, cppcheck its options from here. A suppression lives in the
# source, on the line it concerns, with the reason beside it.
#
# In scope: all of the project's own C++ in the build, its headers included:
# the shipped code (processor, registry, external: every build of the glue,
# around the shipped processor and the test processor), the tests (unit,
# exactness, the stand-in host and its tests, the fuzz targets, the WAV
# checker of the Pd cases) and the benchmark. Each in the configurations the
# project builds: what sees Pd's headers (the glue, the stand-in and its tests,
# the benchmark) also as for double-precision Pd, PD_FLOATSIZE=64, as a Pd64
# tree builds it (the Pd64 fuzz targets are in the build already); the
# processor and the registry do not see Pd's float size.
set -euo pipefail
tool=$1 build=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
work=$build/static-analysis
mkdir -p "$work"

python3 - "$build/compile_commands.json" "$src" "$work/compile_commands.json" <<'PY'
import json, os, re, shlex, sys
db, src, out = sys.argv[1:4]
scope = re.compile(r"^(processor|registry|external|tests|bench)/")
pd64_scope = re.compile(r"^(external|tests/host|bench)/")
pd64 = "-DPD_FLOATSIZE=64"
def where(e):
    return os.path.relpath(os.path.join(e["directory"], e["file"]), src)
def same_unit(e):  # a command without its output, to find one compiled twice
    words = shlex.split(e["command"])
    return (e["file"], tuple(sorted(w for i, w in enumerate(words)
                                    if w != "-o" and (i == 0 or words[i - 1] != "-o"))))
kept = [e for e in json.load(open(db)) if scope.search(where(e))]
if not kept:
    sys.exit("no file in scope in " + db)
seen = {same_unit(e) for e in kept}
twins = []
for e in kept:
    words = shlex.split(e["command"])
    if not pd64_scope.search(where(e)) or pd64 in words:
        continue
    twin = dict(e, command=shlex.join(words[:1] + [pd64] + words[1:]))
    if "output" in e:
        twin["output"] = e["output"] + ".pd64"
    if same_unit(twin) not in seen:
        seen.add(same_unit(twin))
        twins.append(twin)
json.dump(kept + twins, open(out, "w"), indent=1)
print("%d compile commands in scope, %d of them for Pd64" %
      (len(kept) + len(twins), len(twins) + sum(pd64 in shlex.split(e["command"]) for e in kept)))
PY

case $tool in
clang-tidy)
  # Each file once per compile command: the glue is built with other definitions
  # for the test processor, and for Pd64. Four at a time: it runs last of the
  # tree's tests, mostly alone.
  python3 -c 'import json,sys; [print(e["file"]) for e in json.load(open(sys.argv[1]))]' \
    "$work/compile_commands.json" | sort -u |
    xargs -P 4 -n 1 clang-tidy -p "$work" --quiet >"$work/clang-tidy.log" 2>&1 || status=$?
  grep -v '^[0-9]* warnings generated\.$' "$work/clang-tidy.log" || true
  # Every finding is an error (WarningsAsErrors), so clang-tidy fails on it.
  [ "${status:-0}" = 0 ] && ! grep -q -E '(warning|error):' "$work/clang-tidy.log"
  ;;
cppcheck)
  # --inline-suppr: the source's own "cppcheck-suppress" lines, each explained.
  # useStlAlgorithm is left out: it asks for std::transform, fill and the like
  # in place of short plain loops, a style question (as modernize-* is left out
  # of clang-tidy), not a fault. unusedVariable in the stand-in: its scope
  # guards (alloc_injection::Pause) are empty classes in the fuzzers' build,
  # which has no allocation hooks; cppcheck's library entry for such a guard
  # does not match inside a namespace (2.10).
  # cppcheck predefines no compiler macros: the -D are the ones the sources
  # test, as the compiler of this (x86-64 Linux) tree defines them, so that the
  # configuration analysed is the one built.
  cppcheck --project="$work/compile_commands.json" --std=c++17 --quiet -j 2 \
    --enable=warning,style,performance,portability --library=googletest \
    --inline-suppr --error-exitcode=1 \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    --suppress='unusedVariable:*/tests/host/pd_standin.cpp' \
    -D__linux__ -D__x86_64__ -D__GNUC__ -D__SSE2__ \
    --cppcheck-build-dir="$work" 2>&1 | tee "$work/cppcheck.log"
  [ ! -s "$work/cppcheck.log" ]
  ;;
*) echo "usage: analyse.sh clang-tidy|cppcheck BUILD_DIR SOURCE_DIR" >&2; exit 2 ;;
esac
