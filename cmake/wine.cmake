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
exec "@OMBRA_WINE@" "$@"
]=])
file(CHMOD "${OMBRA_WINE_RUN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBRA_WINE_RUN}")

# The prefix is made once, as part of the build, so that test discovery at
# build time finds it; a few seconds, then it stays.
add_custom_command(OUTPUT "${OMBRA_WINE_PREFIX}/system.reg"
  COMMAND "${OMBRA_WINE_RUN}" wineboot --init
  COMMAND "${CMAKE_COMMAND}" -E env WINEPREFIX=${OMBRA_WINE_PREFIX} "${OMBRA_WINESERVER}" --wait
  COMMENT "Wine prefix (${OMBRA_WINE_ARCH})")
add_custom_target(wine_prefix ALL DEPENDS "${OMBRA_WINE_PREFIX}/system.reg")

# GoogleTest from Debian's sources, built with the cross compiler; it stands in
# for the package find_package(GTest) looks for.
set(OMBRA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
include(FetchContent)
FetchContent_Declare(GTest SOURCE_DIR "${OMBRA_GTEST_SOURCE_DIR}" OVERRIDE_FIND_PACKAGE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(GTest)
