# The real Pds that a tree's tests run in, as a list of tags in
# OMBRA_PD_HOSTS; for each tag T, OMBRA_PD_T is the program, OMBRA_PD_VERSION_T
# its release and OMBRA_PD_SUFFIX_T the suffix of its tests' group names: none
# for the tree's own Debian 12 Pd 0.53.1 (tag "base": pd.messages,
# help.patch_in_real_pd), "051", "055", "057" and "0571" for the other
# releases (pd051.messages, help057.patch_in_real_pd).
#
# - the native tree: the system's Pd 0.53.1 (Debian 12), and Debian's 0.51.4
#   (bullseye, Debian 11), 0.55.2 (bookworm-backports), 0.57.0 (sid) and
#   0.57.1 (trixie-backports), unpacked into the tree;
# - a Linux cross tree whose toolchain names OMBRA_DEBIAN_ARCH: Debian 12's Pd
#   0.53.1 for that architecture, unpacked into the tree, run under qemu-user;
# - a sanitizer tree and the Windows trees: none (a sanitized external cannot
#   be loaded into an uninstrumented Pd; no Pd for Windows runs here).
# A release that cannot be fetched fails the build, with debian-pd.sh's message.
#
# A double-precision tree (OMBRA_PD_FLOATSIZE 64) has Debian's Pd64 0.57.0
# alone (puredata64-core, sid), for its architecture, natively or under
# qemu-user (tag "64": pd64.messages, help64.patch_in_real_pd).
#
# OMBRA_PD_DEKEN, in the native single-precision tree: Pd's package manager
# (pd_deken.tcl of sid's puredata-gui), for the sources package's test.
#
# libpd, in a native tree only (tests/libpd): sid's 0.57.0 beside its Pd
# (OMBRA_LIBPD_ROOT, with libpd0, libpd64-0 and their headers), and in the
# single-precision tree trixie's single-instance libpd0 0.55.2 as well
# (OMBRA_LIBPD_SINGLE_ROOT); OMBRA_LIBPD_TARGETS fetch them and OMBRA_LIBPD_ARCH
# is their Debian architecture.
set(OMBRA_PD_HOSTS "")
set(OMBRA_LIBPD_ROOT "")
if(OMBRA_SANITIZE OR WIN32)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-pd.cmake)
if(OMBRA_PD_FLOATSIZE STREQUAL "64")
  if(NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ombra_arch
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  elseif(CMAKE_CROSSCOMPILING_EMULATOR AND OMBRA_DEBIAN_ARCH)
    set(ombra_arch ${OMBRA_DEBIAN_ARCH})
  else()
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    ombra_debian_pd(ombra_pd_sid sid ${ombra_arch} PD64 LIBPD)
    set(OMBRA_LIBPD_ROOT "${ombra_pd_sid_ROOT}")
    set(OMBRA_LIBPD_TARGETS ${ombra_pd_sid_TARGET})
    set(OMBRA_LIBPD_ARCH ${ombra_arch})
  else()
    ombra_debian_pd(ombra_pd_sid sid ${ombra_arch} PD64)
  endif()
  set(OMBRA_PD_64 "${ombra_pd_sid_64}")
  set(OMBRA_PD_VERSION_64 0.57.0)
  set(OMBRA_PD_SUFFIX_64 64)
  set(OMBRA_PD_HOSTS 64)
  return()
endif()
set(OMBRA_PD_VERSION_base 0.53.1)
set(OMBRA_PD_SUFFIX_base "")
if(NOT CMAKE_CROSSCOMPILING)
  find_program(PD_EXECUTABLE NAMES pd puredata REQUIRED)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ombra_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(OMBRA_PD_base "${PD_EXECUTABLE}")
  ombra_debian_pd(OMBRA_PD_051 bullseye ${ombra_arch})
  ombra_debian_pd(OMBRA_PD_055 bookworm-backports ${ombra_arch})
  ombra_debian_pd(OMBRA_PD_057 sid ${ombra_arch} LIBPD DEKEN)
  set(OMBRA_PD_DEKEN "${OMBRA_PD_057_DEKEN}")
  ombra_debian_pd(OMBRA_PD_0571 trixie-backports ${ombra_arch})
  ombra_debian_pd(ombra_libpd_trixie trixie ${ombra_arch} LIBPD_ONLY)
  set(OMBRA_LIBPD_ROOT "${OMBRA_PD_057_ROOT}")
  set(OMBRA_LIBPD_SINGLE_ROOT "${ombra_libpd_trixie_ROOT}")
  set(OMBRA_LIBPD_TARGETS ${OMBRA_PD_057_TARGET} ${ombra_libpd_trixie_TARGET})
  set(OMBRA_LIBPD_ARCH ${ombra_arch})
  set(OMBRA_PD_VERSION_051 0.51.4)
  set(OMBRA_PD_VERSION_055 0.55.2)
  set(OMBRA_PD_VERSION_057 0.57.0)
  set(OMBRA_PD_VERSION_0571 0.57.1)
  set(OMBRA_PD_SUFFIX_051 051)
  set(OMBRA_PD_SUFFIX_055 055)
  set(OMBRA_PD_SUFFIX_057 057)
  set(OMBRA_PD_SUFFIX_0571 0571)
  set(OMBRA_PD_HOSTS base 051 055 057 0571)
elseif(CMAKE_CROSSCOMPILING_EMULATOR AND OMBRA_DEBIAN_ARCH)
  ombra_debian_pd(OMBRA_PD_base bookworm ${OMBRA_DEBIAN_ARCH})
  set(OMBRA_PD_HOSTS base)
endif()
