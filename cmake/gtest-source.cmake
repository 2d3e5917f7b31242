# GoogleTest from Debian's sources, built with the cross compiler of the tree
# (Debian's libgtest-dev serves the build machine only); it stands in for the
# package find_package(GTest) looks for.
set(OMBRA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
include(FetchContent)
FetchContent_Declare(GTest SOURCE_DIR "${OMBRA_GTEST_SOURCE_DIR}" OVERRIDE_FIND_PACKAGE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(GTest)
