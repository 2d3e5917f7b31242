# Tests of a Windows build run under Wine, in a prefix of the build tree's own:
# every test program of the tree is started through build-tree/wine-run.
set(OMBRA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(OMBRA_WINE_ARCH win64)
  find_program(OMBRA_WINE NAMES wine64 PATHS /usr/lib/wine REQUIRED)
else()
  set(OMBRA_WINE_ARCH win32)
  find_program(OMBRA_WINE NAMES wine REQUIRED)
endif()
find_program(OMBRA_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(OMBRA_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
file(CONFIGURE OUTPUT "${OMBRA_WINE_RUN}" @ONLY CONTENT [=[#!/bin/sh
# Runs a program of this build tree under Wine, in the tree's own prefix.
export WINEPREFIX="@OMBRA_WINE_PREFIX@" WINEARCH=@OMBRA_WINE_ARCH@ WINEDEBUG=-all
# Now and then Wine fails to start a program at all: it ends at once, with
# status 1 and not a byte written. Now and then, too, Wine's own loader trips
# on its teardown after the program has ended ("Inconsistency detected by
# ld.so: dl-fini.c ..."), status 127, and the program's own status is lost.
# Either is tried again, twice at most, and said so; the rerun's result is the
# one that stands. A program that ran and failed any other way has written
# something, and its failure stands as it is.
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
try=1
while :; do
  "@OMBRA_WINE@" "$@" >"$out" 2>"$err"
  status=$?
  if [ $status = 127 ] && grep -q '^Inconsistency detected by ld.so: dl-fini' "$err"; then
    why="Wine's loader failed as the program ended"
  elif [ $status != 0 ] && ! [ -s "$out" ]; then
    why="it ended with status $status before writing anything"
  else
    break
  fi
  [ $try = 3 ] && break
  cat "$err" >&2
  echo "wine-run: $1: $why; starting it again" >&2
  try=$((try + 1))
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
# A program that Wine could not start ends without a word of its own.
[ $status = 0 ] || echo "wine-run: $1 ended with status $status" >&2
exit $status
]=])
file(CHMOD "${OMBRA_WINE_RUN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBRA_WINE_RUN}")

# Left alone, the tree's Wine server stops as soon as its last program ends and
# is started again by the next one. The first dozen tests start at once, just
# after discovery's programs end, and one of them has been seen to die there
# silently, before running at all. So the tests of the tree hold one server that
# stays up from before the first test (discovery runs earlier) until after the last.
set(OMBRA_WINE_SERVER "${CMAKE_BINARY_DIR}/wine-server")
file(CONFIGURE OUTPUT "${OMBRA_WINE_SERVER}" @ONLY CONTENT [=[#!/bin/sh
# wine-server up: one server for the tree's prefix that stays until told to stop
# (any server left over from an interrupted run goes first); then one program
# runs through it, so a prefix that cannot run anything fails here, by name.
# wine-server down: stops it.
export WINEPREFIX="@OMBRA_WINE_PREFIX@"
server="@OMBRA_WINESERVER@"
case "$1" in
  up)
    "$server" -k 2>/dev/null
    "$server" -w
    # The server and the programs Wine starts beside the first one outlive this
    # script: none may hold the test's output open, or the test never ends.
    "$server" -p </dev/null >/dev/null 2>&1 || { echo "wine-server: no server" >&2; exit 1; }
    "@OMBRA_WINE_RUN@" cmd /c exit 0 </dev/null >/dev/null 2>&1 ||
      { echo "wine-server: the prefix runs no program" >&2; exit 1; } ;;
  down) "$server" -k ;;
  *) echo "usage: $0 up|down" >&2; exit 2 ;;
esac
]=])
file(CHMOD "${OMBRA_WINE_SERVER}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_test(NAME wine.server_up COMMAND "${OMBRA_WINE_SERVER}" up)
add_test(NAME wine.server_down COMMAND "${OMBRA_WINE_SERVER}" down)
set_tests_properties(wine.server_up PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine.server_down PROPERTIES FIXTURES_CLEANUP wine_server)
# Every test that runs a program under Wine takes these properties.
set(OMBRA_TEST_PROPERTIES FIXTURES_REQUIRED wine_server)

# The prefix is made once, as part of the build, so that test discovery finds
# it ready; a few seconds, then it stays.
add_custom_command(OUTPUT "${OMBRA_WINE_PREFIX}/system.reg"
  COMMAND "${OMBRA_WINE_RUN}" wineboot --init
  COMMAND "${CMAKE_COMMAND}" -E env WINEPREFIX=${OMBRA_WINE_PREFIX} "${OMBRA_WINESERVER}" --wait
  COMMENT "Wine prefix (${OMBRA_WINE_ARCH})")
add_custom_target(wine_prefix ALL DEPENDS "${OMBRA_WINE_PREFIX}/system.reg")
